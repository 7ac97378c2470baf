#pragma once

// Lets the compiler check printf-style calls, so a format always is a literal
// that matches its arguments. MinGW's C++ runtime formats the C99 way.
#if defined(__MINGW32__)
#define PRINTF_LIKE(format_index, first_arg) \
  __attribute__((format(gnu_printf, format_index, first_arg)))
#elif defined(__GNUC__)
#define PRINTF_LIKE(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#define PRINTF_LIKE(format_index, first_arg)
#endif
