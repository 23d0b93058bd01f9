// Numbers, sizes, ages and dates as short texts in the effective language.
#pragma once

#include <cstdint>
#include <string>

namespace fmt {

std::string bytes(std::int64_t n);
std::string bytes_short(std::int64_t n);
std::string count(long long n);
std::string files(long long n);
std::string seconds(double s);
std::string relative(std::int64_t t);
std::string date(std::int64_t t);
std::string ordinal(long long n);

}  // namespace fmt
