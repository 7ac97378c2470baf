// The system's ANSI code page, in which the launcher's 8-bit paths are.
#pragma once

// Whether the byte starts a character of two bytes in it (the test that
// core/code_page_path.h walks paths with).
bool IsSystemLeadByte(unsigned char value);
