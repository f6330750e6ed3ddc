#pragma once
// Single-byte code pages of SQL Server's collations: the bytes of char/varchar/text
// values, shared by the front end (the wire's VARCHAR) and the engine (conversions
// between character and binary types).

#include <string>

namespace standin::codepage {

inline constexpr int kDefault = 1252;   // SQL_Latin1_General_CP1_CI_AS, Latin1_General_*

bool supported(int codePage);           // 1250, 1251, 1252, 1253
std::u16string decode(const std::string& bytes, int codePage = kDefault);
// Characters the code page does not have become '?'.
std::string encode(const std::u16string& text, int codePage = kDefault);

}  // namespace standin::codepage
