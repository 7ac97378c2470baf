#include "util/code_page.h"

#include <windows.h>

bool IsSystemLeadByte(unsigned char value) { return ::IsDBCSLeadByte(value) != FALSE; }
