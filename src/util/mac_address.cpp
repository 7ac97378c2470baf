#include "util/mac_address.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <objbase.h>
#include <wbemidl.h>

#include <utility>
#include <vector>

#include "core/adapter_choice.h"
#include "core/mac_text.h"
#include "winlib/handle.h"

namespace {

// COM on the calling thread for the length of one query. On the UI thread it
// is already there and this only adds and removes a reference; a thread in
// the other apartment kind keeps its own (RPC_E_CHANGED_MODE) and is left be.
class ComScope {
 public:
  ComScope() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    if (initialised_) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool initialised_;
};

class Variant {
 public:
  Variant() { ::VariantInit(&value_); }
  ~Variant() { ::VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* get() { return &value_; }

 private:
  VARIANT value_;
};

// False when the adapter's "IPAddress" is known and empty: a DHCP adapter
// still waiting for its lease, or on Wine, which lists every adapter as
// IP-enabled, one that is down. A class without the property proves nothing.
bool HasIpAddress(IWbemClassObject* adapter) {
  Variant addresses;
  if (FAILED(adapter->Get(L"IPAddress", 0, addresses.get(), nullptr, nullptr))) return true;
  const VARTYPE type = V_VT(addresses.get());
  if (type == VT_NULL || type == VT_EMPTY) return false;
  if (!(type & VT_ARRAY) || !V_ARRAY(addresses.get())) return true;
  LONG lower = 0;
  LONG upper = -1;
  ::SafeArrayGetLBound(V_ARRAY(addresses.get()), 1, &lower);
  ::SafeArrayGetUBound(V_ARRAY(addresses.get()), 1, &upper);
  return upper >= lower;
}

// The system code page's text of a UTF-16 value (an address is ASCII anyway).
std::string Narrow(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string narrow(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(size) - 1);
  return narrow;
}

}  // namespace

std::optional<std::string> MacAddressFromWmi() {
  // The COM scope is declared first, so every interface below is released
  // before COM is left.
  ComScope com;
  // Once per process; later calls (and a process that set its own) get
  // RPC_E_TOO_LATE, which is fine: WMI then works with what was set.
  ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);

  IWbemLocator* rawLocator = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&rawLocator))))
    return std::nullopt;
  winlib::UniqueCom<IWbemLocator> locator(rawLocator);

  const winlib::UniqueBstr nameSpace(::SysAllocString(L"ROOT\\CIMV2"));
  const winlib::UniqueBstr language(::SysAllocString(L"WQL"));
  const winlib::UniqueBstr query(::SysAllocString(
      L"SELECT * FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = TRUE"));
  if (!nameSpace || !language || !query) return std::nullopt;

  IWbemServices* rawServices = nullptr;
  if (FAILED(locator.get()->ConnectServer(nameSpace.get(), nullptr, nullptr, nullptr, 0, nullptr,
                                          nullptr, &rawServices)))
    return std::nullopt;
  winlib::UniqueCom<IWbemServices> services(rawServices);

  if (FAILED(::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                 EOAC_DEFAULT)))
    return std::nullopt;

  IEnumWbemClassObject* rawAdapters = nullptr;
  if (FAILED(services.get()->ExecQuery(language.get(), query.get(),
                                       WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                       nullptr, &rawAdapters)))
    return std::nullopt;
  winlib::UniqueCom<IEnumWbemClassObject> adapters(rawAdapters);

  // Every adapter the query lists is IP-enabled.
  std::vector<core::AdapterRecord> records;
  for (;;) {
    IWbemClassObject* rawAdapter = nullptr;
    ULONG returned = 0;
    adapters.get()->Next(static_cast<LONG>(WBEM_INFINITE), 1, &rawAdapter, &returned);
    if (returned == 0) break;
    winlib::UniqueCom<IWbemClassObject> adapter(rawAdapter);
    core::AdapterRecord record;
    record.ipEnabled = true;
    record.hasIpAddress = HasIpAddress(adapter.get());
    Variant address;
    // Windows writes upper case, Wine lower case; what is not an address at
    // all counts as no address.
    if (SUCCEEDED(adapter.get()->Get(L"MACAddress", 0, address.get(), nullptr, nullptr)) &&
        V_VT(address.get()) == VT_BSTR && V_BSTR(address.get()))
      record.mac = core::NormaliseMacText(Narrow(V_BSTR(address.get())));
    records.push_back(std::move(record));
  }
  return core::ChooseMacAddress(records);
}

std::string MacAddressFromIpHelper() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list can grow between the two calls: ask again while it does.
  std::vector<unsigned char> buffer(16 * 1024);
  ULONG size = static_cast<ULONG>(buffer.size());
  ULONG result;
  while ((result = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                          reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                          &size)) == ERROR_BUFFER_OVERFLOW)
    buffer.resize(size);
  if (result != NO_ERROR) return {};
  // The loopback and tunnel interfaces have no six-byte address to report.
  std::vector<core::AdapterRecord> records;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    core::AdapterRecord record;
    record.mac = core::MacTextFromBytes(adapter->PhysicalAddress, adapter->PhysicalAddressLength);
    record.ipEnabled = (adapter->Flags & (IP_ADAPTER_IPV4_ENABLED | IP_ADAPTER_IPV6_ENABLED)) != 0;
    record.hasIpAddress = adapter->FirstUnicastAddress != nullptr;
    records.push_back(std::move(record));
  }
  return core::ChooseMacAddress(records);
}

std::string GetMacAddress() {
  // Asked once; the answer, an empty one too, stays for the whole process.
  static const std::string cached = [] {
    std::optional<std::string> fromWmi = MacAddressFromWmi();
    return fromWmi ? *fromWmi : MacAddressFromIpHelper();
  }();
  return cached;
}
