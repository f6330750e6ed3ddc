#pragma once
// Text conversions of the front end: UTF-16 (the engine's and the wire's NVARCHAR),
// UTF-8 (command line, seed file) and Windows-1252 (VARCHAR under the reported
// collation SQL_Latin1_General_CP1_CI_AS).

#include <string>

namespace standin::tds {

std::u16string utf8ToUtf16(const std::string& s);
std::string utf16ToUtf8(const std::u16string& s);
std::u16string cp1252ToUtf16(const std::string& s);
std::string utf16ToCp1252(const std::u16string& s);   // unmappable characters become '?'

}  // namespace standin::tds
