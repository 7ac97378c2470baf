"""A small reader of the minidump format: the header, the stream directory,
the exception stream, the module list and the threads' stacks. Enough to say
where a process failed; platform-free, from the documented layout of the
MINIDUMP_* records."""

import struct

THREAD_LIST_STREAM = 3
EXCEPTION_STREAM = 6
THREAD_RECORD_SIZE = 48  # MINIDUMP_THREAD
MODULE_LIST_STREAM = 4
MODULE_RECORD_SIZE = 108  # MINIDUMP_MODULE


class Minidump:
    def __init__(self, data):
        signature, _version, stream_count, directory_rva = struct.unpack_from("<4sIII", data, 0)
        if signature != b"MDMP":
            raise ValueError("not a minidump")
        self.data = data
        self.streams = {}
        for index in range(stream_count):
            kind, size, rva = struct.unpack_from("<III", data, directory_rva + 12 * index)
            self.streams[kind] = (rva, size)

    def exception(self):
        """(thread id, exception code, exception address) of the failure."""
        rva, _ = self.streams[EXCEPTION_STREAM]
        # MINIDUMP_EXCEPTION_STREAM: ThreadId, alignment, then MINIDUMP_EXCEPTION:
        # code, flags, record pointer, address.
        thread_id, _, code, _flags, _record, address = struct.unpack_from("<IIIIQQ", self.data, rva)
        return thread_id, code, address

    def stack(self, thread_id):
        """(start address, bytes) of a thread's stack as the dump holds it."""
        rva, _ = self.streams[THREAD_LIST_STREAM]
        (count,) = struct.unpack_from("<I", self.data, rva)
        for index in range(count):
            # ThreadId, SuspendCount, PriorityClass, Priority, Teb, then the
            # stack's MINIDUMP_MEMORY_DESCRIPTOR: start, size, rva.
            record = rva + 4 + THREAD_RECORD_SIZE * index
            thread, _, _, _, _teb, start, size, memory_rva = struct.unpack_from("<IIIIQQII", self.data, record)
            if thread == thread_id:
                return start, self.data[memory_rva:memory_rva + size]
        raise KeyError("no thread %d in the dump" % thread_id)

    def modules(self):
        """(base, size, name) of every module loaded in the process."""
        rva, _ = self.streams[MODULE_LIST_STREAM]
        (count,) = struct.unpack_from("<I", self.data, rva)
        result = []
        for index in range(count):
            base, size, _checksum, _stamp, name_rva = struct.unpack_from(
                "<QIIII", self.data, rva + 4 + MODULE_RECORD_SIZE * index)
            (name_bytes,) = struct.unpack_from("<I", self.data, name_rva)
            name = self.data[name_rva + 4:name_rva + 4 + name_bytes].decode("utf-16-le")
            result.append((base, size, name))
        return result

    def module_at(self, address):
        """(base, name) of the module holding the address, or None."""
        for base, size, name in self.modules():
            if base <= address < base + size:
                return base, name
        return None


def preferred_image_base(pe_bytes):
    """The ImageBase of a PE file's optional header (PE32 or PE32+)."""
    (pe_offset,) = struct.unpack_from("<I", pe_bytes, 0x3C)
    optional = pe_offset + 24
    (magic,) = struct.unpack_from("<H", pe_bytes, optional)
    if magic == 0x20B:
        return struct.unpack_from("<Q", pe_bytes, optional + 24)[0]
    return struct.unpack_from("<I", pe_bytes, optional + 28)[0]
