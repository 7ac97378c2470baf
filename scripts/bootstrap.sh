#!/usr/bin/env bash
# Prepares a Debian 12 machine (developer or CI, as root) to build Morvane:
# MinGW-w64 toolchains, Wine and X for running the Windows builds (Wine's
# 32-bit side comes from scripts/wine32-setup.sh, which scripts/test.sh runs
# beside the builds), and static Windows builds of cJSON, GoogleTest, zstd
# for the release chunks, and curl with HTTP/2 through nghttp2, made from
# Debian's own source packages, the Duktape script engine of the movie
# player, and libsodium for the release signatures. Safe to rerun: once
# everything is in place it takes seconds and
# neither calls apt nor rebuilds anything.
set -euo pipefail

CACHE=${MORVANE_DEPS_DIR:-$HOME/.cache/morvane-deps}
TARGETS=(i686-w64-mingw32 x86_64-w64-mingw32)
# In build order: nghttp2 before the curl that links it.
SRC_PKGS=(cjson googletest libzstd nghttp2 curl duktape libsodium)
HOST_PKGS=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 mingw-w64-tools
  wine64 xvfb x11-apps xauth imagemagick fonts-wine fonts-liberation fonts-wqy-microhei
  # Real clicks on the launcher's movie under Xvfb (the X test extension).
  libxtst6
  dpkg-dev cmake ninja-build python3 curl ca-certificates autoconf automake libtool
  # Native Linux build of the platform-free code.
  g++ libcjson-dev libgtest-dev libgmock-dev libsodium-dev libzstd-dev libcurl4-openssl-dev
  # A real file server for the tests of resumed downloads (started by them).
  nginx
  # The zh_CN locale's sources, built by the tests of paths in code page 936.
  locales
  # Coverage-guided fuzzing of the decoders (libFuzzer).
  clang-14 libclang-rt-14-dev
  # Releases: the installer, Authenticode signing, a test certificate.
  nsis osslsigncode openssl
)

say() { printf 'bootstrap: %s\n' "$*"; }
die() { printf 'bootstrap: error: %s\n' "$*" >&2; exit 1; }
fail() { tail -n 40 "$1" >&2; die "failed, full log: $1"; }

# At most one 'apt-get update' per run, and none when nothing is missing.
APT_UPDATED=0
apt_update() {
  ((APT_UPDATED)) || apt-get update -q
  APT_UPDATED=1
}

install_host_packages() {
  local p missing=()
  for p in "${HOST_PKGS[@]}"; do
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null) == installed ]] || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  say "installing ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

have_source_lists() { compgen -G '/var/lib/apt/lists/*_Sources*' >/dev/null; }

# apt-get source only works with a deb-src entry, which Debian's images lack.
enable_deb_src() {
  local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  if grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*\bdeb-src\b)' "${lists[@]}"; then
    have_source_lists || apt_update # entry added by hand, never fetched
    return 0
  fi
  say "adding a deb-src entry for Debian's archive"
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/debian-src.sources
  elif grep -qsE '^deb[[:space:]]' /etc/apt/sources.list; then
    sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/debian-src.list
  else
    die "no Debian archive entry found to derive a deb-src entry from"
  fi
  apt_update
}

# Newest source version apt knows of per package. Remembered together with a
# fingerprint of the Sources indexes, so apt is only asked again after an
# 'apt-get update' has changed them (e.g. a security update of curl).
resolve_versions() {
  local file=$CACHE/src/versions id pkg v best
  # The package list is part of the fingerprint: a package added here is resolved too.
  id=$({ echo "${SRC_PKGS[*]}"; stat -c '%n %s %Y' /var/lib/apt/lists/*_Sources*; } | md5sum | cut -d' ' -f1)
  if [[ ! -f $file || $(head -n1 "$file") != "$id" ]]; then
    { echo "$id"
      for pkg in "${SRC_PKGS[@]}"; do
        best=
        for v in $(apt-cache showsrc --only-source "$pkg" | sed -n 's/^Version: //p'); do
          if [[ -z $best ]] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
        done
        [[ -n $best ]] || die "apt knows no source package '$pkg'"
        echo "$pkg $best"
      done; } >"$file.tmp"
    mv "$file.tmp" "$file"
  fi
  declare -gA VERSION=()
  while read -r pkg v; do VERSION[$pkg]=$v; done < <(tail -n +2 "$file")
}

# Paths use the version with characters like '~' and ':' made harmless.
tag() { local v=${VERSION[$1]}; printf '%s-%s' "$1" "${v//[^A-Za-z0-9.+_-]/_}"; }

# Extracts (with Debian's patches applied) into $CACHE/src/<pkg>-<version>.
# The final rename makes an interrupted download or extraction start over.
# A mirror may list a version it does not serve yet (seen with a security
# update): then the newest older version it serves is taken, with a warning
# on every run until the listed one arrives.
fetch_source() {
  local pkg=$1 listed=${VERSION[$1]} v
  fetch_version "$pkg" && return 0
  for v in $(apt-cache showsrc --only-source "$pkg" | sed -n 's/^Version: //p' | sort -u -V -r); do
    dpkg --compare-versions "$v" lt "$listed" || continue
    VERSION[$pkg]=$v
    if fetch_version "$pkg"; then
      say "warning: $pkg $listed is listed but cannot be fetched; building $v"
      return 0
    fi
  done
  fail "$CACHE/logs/source-$pkg.log"
}

# Fetches ${VERSION[pkg]}; false when the mirror does not serve it.
fetch_version() {
  local pkg=$1 dir tmp
  dir=$CACHE/src/$(tag "$pkg")
  [[ -d $dir ]] && return 0
  say "fetching source $pkg ${VERSION[$pkg]}"
  tmp=$CACHE/src/.fetch-$pkg
  rm -rf "$tmp" && mkdir -p "$tmp"
  (cd "$tmp" && apt-get source "$pkg=${VERSION[$pkg]}") >"$CACHE/logs/source-$pkg.log" 2>&1 || return 1
  mv "$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n1)" "$dir"
  rm -rf "$tmp"
  prune_old "$CACHE/src" "$pkg"
}

# Other versions of a package are referenced by nothing once a new one is in.
prune_old() {
  find "$1" -mindepth 1 -maxdepth 1 -name "$2-*" ! -name "$(tag "$2")" -exec rm -rf {} +
}

# Cross toolchain for building the libraries; the find-root modes keep the
# host's Linux headers, libraries and CMake packages out of the Windows build.
write_toolchain() {
  local target=$1 file=$2
  cat >"$file" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${target%%-*})
set(CMAKE_C_COMPILER $target-gcc-posix)
set(CMAKE_CXX_COMPILER $target-g++-posix)
set(CMAKE_RC_COMPILER $target-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$target)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# Options for building package $2 for target $1: one line of words as the
# shell quotes them (parsed by xargs, nothing expanded), so a value may hold
# spaces in quotes.
pkg_options() {
  local target=$1
  case $2 in
    # cJSON's own flags add -Werror and -fstack-protector-strong, which makes
    # every consumer link libssp; its default dllexport would make each .exe
    # export the cJSON API. Neither is wanted in a static library.
    cjson) echo -DENABLE_CJSON_TEST=OFF -DENABLE_CJSON_UTILS=OFF -DBUILD_SHARED_AND_STATIC_LIBS=OFF \
      -DENABLE_CUSTOM_COMPILER_FLAGS=OFF -DENABLE_PUBLIC_SYMBOLS=OFF -DENABLE_HIDDEN_SYMBOLS=ON ;;
    # gtest would pick up winpthreads from the posix toolchain and make every
    # consumer find and link it; on Windows its Win32 threading does the job.
    googletest) echo -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON ;;
    # The library alone: release chunks are zstd frames of a format newer than
    # any legacy one, and each is packed or unpacked on one thread.
    libzstd) echo -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF \
      -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF -DZSTD_LEGACY_SUPPORT=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF ;;
    # The HTTP/2 library for curl, nothing else of the package. Its clock is
    # Windows' GetTickCount64: given clock_gettime from winpthreads as well,
    # this version leaves the fallback it then calls undefined.
    nghttp2) echo -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DHAVE_CLOCK_GETTIME=OFF ;;
    # HTTP(S) over Schannel only, nothing else to ship or keep patched. No CA
    # bundle path from this Linux host may end up in the library: Schannel
    # verifies against the Windows certificate store. curl's sources define
    # WIN32_LEAN_AND_MEAN themselves; giving it to its ~200 configure checks
    # too spares each of them the full <windows.h> (about 3x faster on x86_64).
    # The curl tool is built too: the download benchmark's fair baseline is
    # this very libcurl, run as curl.exe under the same Wine.
    # HTTP/2 is on because the update engine fetches many chunks at once: where
    # the server offers HTTP/2 they share a few connections instead of opening
    # one each. curl is given the cache's static nghttp2 by path (its exported
    # config then links it, and its version is in this stamp, so a new nghttp2
    # rebuilds curl); the static library's declarations need NGHTTP2_STATICLIB.
    curl) local nghttp2
      nghttp2=$CACHE/$target/$(tag nghttp2)
      echo "-DCMAKE_C_FLAGS='-DWIN32_LEAN_AND_MEAN -DNGHTTP2_STATICLIB'" -DCURL_USE_SCHANNEL=ON -DHTTP_ONLY=ON -DBUILD_CURL_EXE=ON -DBUILD_TESTING=OFF \
      -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
      -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
      -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF \
      -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$nghttp2/include" -DNGHTTP2_LIBRARY="$nghttp2/lib/libnghttp2.a" \
      -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON -DCURL_USE_GSSAPI=OFF -DUSE_LIBRTMP=OFF ;;
    # Built by the small CMake project below; its hash in the stamp makes a
    # change of that project rebuild the library as a change of options does.
    duktape) echo "-DDUKTAPE_SOURCE_DIR=$CACHE/src/$(tag duktape)" \
      "-DMORVANE_RECIPE=$(duktape_cmake | md5sum | cut -c1-12)" ;;
    # Configure options, not CMake's (libsodium builds with its own autotools
    # scripts). Its stack protector would make every consumer link libssp.
    libsodium) echo --disable-shared --enable-static --disable-ssp --disable-dependency-tracking ;;
  esac
}

# Duktape ships no CMake build: its distributable source is one prepared
# duktape.c with duktape.h and duk_config.h (src-noline/ has them without the
# #line directives that point into src-input/). This project builds it as a
# static library and installs a package config with the target duktape::duktape.
#
# The movie player stops scripts that run too long. Duktape does that only
# when built with its interrupt counter and an execution timeout check, which
# the prepared configuration leaves out: this build turns both on in its own
# copy of duk_config.h (the three files are copied together, as each includes
# the next from its own folder). The check asks the program's hook, a
# function pointer defined here and null until the program sets it, so a
# program that sets none links and runs as before.
duktape_cmake() {
  cat <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(duktape VERSION 2.7.0 LANGUAGES C)
set(src ${DUKTAPE_SOURCE_DIR}/src-noline)
set(gen ${CMAKE_CURRENT_BINARY_DIR}/configured)
configure_file(${src}/duktape.c ${gen}/duktape.c COPYONLY)
configure_file(${src}/duktape.h ${gen}/duktape.h COPYONLY)
file(READ ${src}/duk_config.h config)
set(timeout_check [=[
#if defined(__cplusplus)
extern "C" {
#endif
/* Called every so many instructions with the heap's user data; non-zero
 * stops the running script with a RangeError "execution timeout". */
extern duk_bool_t (*morvane_duk_timeout_hook)(void *udata);
#if defined(__cplusplus)
}
#endif
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) \
  (morvane_duk_timeout_hook != NULL && morvane_duk_timeout_hook((udata)))]=])
foreach(option DUK_USE_INTERRUPT_COUNTER DUK_USE_EXEC_TIMEOUT_CHECK)
  string(FIND "${config}" "\n#undef ${option}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "duk_config.h no longer has '#undef ${option}'")
  endif()
endforeach()
string(REPLACE "\n#undef DUK_USE_INTERRUPT_COUNTER\n" "\n#define DUK_USE_INTERRUPT_COUNTER\n"
  config "${config}")
string(REPLACE "\n#undef DUK_USE_EXEC_TIMEOUT_CHECK\n" "\n${timeout_check}\n" config "${config}")
file(WRITE ${gen}/duk_config.h "${config}")
file(WRITE ${gen}/timeout_hook.c
  "#include \"duktape.h\"\nduk_bool_t (*morvane_duk_timeout_hook)(void *udata) = NULL;\n")
add_library(duktape STATIC ${gen}/duktape.c ${gen}/timeout_hook.c)
target_include_directories(duktape PUBLIC $<BUILD_INTERFACE:${gen}> $<INSTALL_INTERFACE:include>)
install(TARGETS duktape EXPORT duktape-targets ARCHIVE DESTINATION lib)
install(FILES ${gen}/duktape.h ${gen}/duk_config.h DESTINATION include)
install(EXPORT duktape-targets NAMESPACE duktape:: DESTINATION lib/cmake/duktape
  FILE duktape-config.cmake)
CMAKE
}

# The CMake source folder of a package; Duktape's is written into the work dir.
# zstd keeps its CMake project under build/cmake.
cmake_source_dir() {
  local target=$1 pkg=$2 dir
  case $pkg in
    duktape)
      dir=$WORK/$target-duktape-cmake
      mkdir -p "$dir"
      duktape_cmake >"$dir/CMakeLists.txt"
      echo "$dir" ;;
    libzstd) echo "$CACHE/src/$(tag "$pkg")/build/cmake" ;;
    *) echo "$CACHE/src/$(tag "$pkg")" ;;
  esac
}

# Installs into $CACHE/<target>/<pkg>-<version>. The stamp, written last,
# holds the options used: a prefix without it is a leftover of an interrupted
# build, one with other options predates a change here; both are redone.
# The install is staged next to the prefix and renamed into place, so builds
# already using the cache do not lose the library for the whole rebuild.
is_built() {
  local stamp
  stamp=$CACHE/$1/$(tag "$2")/.installed
  [[ -f $stamp && $(<"$stamp") == "$(pkg_options "$1" "$2")" ]]
}

build_dep() {
  local target=$1 pkg=$2 prefix log build stage opts args srcdir
  prefix=$CACHE/$target/$(tag "$pkg")
  log=$CACHE/logs/$target-$(tag "$pkg").log
  build=$WORK/$target-$pkg
  stage=$CACHE/$target/.stage-$pkg
  opts=$(pkg_options "$target" "$pkg")
  mapfile -t args < <(xargs -r printf '%s\n' <<<"$opts")
  say "building $pkg ${VERSION[$pkg]} for $target"
  rm -rf "$stage"
  case $pkg in
    # libsodium builds with autotools; its source package ships no configure
    # script, so each target makes one in its own copy of the source, as
    # Debian's build does.
    libsodium)
      (cp -a "$CACHE/src/$(tag "$pkg")" "$build" && cd "$build" && autoreconf -fi \
        && ./configure --host="$target" --prefix="$prefix" CC="$target-gcc-posix" "${args[@]}" \
        && make -j"$(nproc)" && make install DESTDIR="$stage") >"$log" 2>&1 || fail "$log" ;;
    *)
      srcdir=$(cmake_source_dir "$target" "$pkg")
      { cmake -G Ninja -S "$srcdir" -B "$build" \
          -DCMAKE_TOOLCHAIN_FILE="$WORK/$target.cmake" -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "${args[@]}" \
        && cmake --build "$build" && DESTDIR=$stage cmake --install "$build"; } >"$log" 2>&1 || fail "$log" ;;
  esac
  rm -rf "$prefix"
  mv "$stage$prefix" "$prefix"
  echo "$opts" >"$prefix/.installed"
  rm -rf "$stage" "$build"
  prune_old "$CACHE/$target" "$pkg"
}

build_target() {
  local target=$1 pkg
  write_toolchain "$target" "$WORK/$target.cmake"
  for pkg in "${SRC_PKGS[@]}"; do
    if ! is_built "$target" "$pkg"; then build_dep "$target" "$pkg"; fi
  done
  write_deps_cmake "$target"
}

# What a consumer's toolchain file include()s to find the libraries; the
# find-root entries let find_package work with root path mode ONLY.
write_deps_cmake() {
  local target=$1 pkg file=$CACHE/$1/deps.cmake
  { echo "# Generated by scripts/bootstrap.sh; include() from a $target toolchain file."
    echo "foreach(_morvane_dep IN ITEMS"
    for pkg in "${SRC_PKGS[@]}"; do echo "    \"$CACHE/$target/$(tag "$pkg")\""; done
    echo ")"
    echo "  if(NOT _morvane_dep IN_LIST CMAKE_PREFIX_PATH)"
    echo "    list(APPEND CMAKE_PREFIX_PATH \"\${_morvane_dep}\")"
    echo "  endif()"
    echo "  if(NOT _morvane_dep IN_LIST CMAKE_FIND_ROOT_PATH)"
    echo "    list(APPEND CMAKE_FIND_ROOT_PATH \"\${_morvane_dep}\")"
    echo "  endif()"
    echo "endforeach()"
    echo "unset(_morvane_dep)"; } >"$file.tmp"
  if cmp -s "$file.tmp" "$file"; then rm -f "$file.tmp"; else mv "$file.tmp" "$file"; fi
}

# s3rver for the publisher's push tests, outside the checkout.
# (npm comes with Node; without it the push tests say they were skipped.)
install_node_packages() {
  [[ -x $CACHE/node/node_modules/.bin/s3rver ]] && return 0
  command -v npm >/dev/null || { say "no npm: the publisher's push tests will be skipped"; return 0; }
  say "installing s3rver into $CACHE/node"
  mkdir -p "$CACHE/node"
  # A registry that cannot be reached costs those tests, not the whole setup.
  npm install --prefix "$CACHE/node" --no-audit --no-fund s3rver@3.7.1 >"$CACHE/logs/npm-s3rver.log" 2>&1 ||
    say "s3rver could not be installed (see $CACHE/logs/npm-s3rver.log): the publisher's push tests will be skipped"
}

main() {
  enable_deb_src
  install_host_packages
  mkdir -p "$CACHE/src" "$CACHE/logs"
  # One bootstrap at a time per cache, e.g. two shells or CI jobs.
  exec 9>"$CACHE/.lock"
  flock 9
  install_node_packages
  resolve_versions
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/morvane-bootstrap.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
  local target pkg pid failed=0 pids=()
  # Sources first, so that the parallel builds below never fetch the same one.
  for pkg in "${SRC_PKGS[@]}"; do
    for target in "${TARGETS[@]}"; do
      if ! is_built "$target" "$pkg"; then fetch_source "$pkg"; break; fi
    done
  done
  # Both targets side by side: curl's configure runs its ~200 checks one at
  # a time and would otherwise leave the second core idle for minutes.
  for target in "${TARGETS[@]}"; do
    build_target "$target" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  ((failed == 0)) || die "building the libraries failed"
  say "ready: $CACHE/<target>/deps.cmake for ${TARGETS[*]}"
}

main "$@"
