#pragma once
// Text conversions of the front end: UTF-16 (the engine's and the wire's NVARCHAR) and
// UTF-8 (command line, seed file). VARCHAR's code page is in tools/standin/CodePage.h.

#include <string>

namespace standin::tds {

std::u16string utf8ToUtf16(const std::string& s);
std::string utf16ToUtf8(const std::u16string& s);

}  // namespace standin::tds
