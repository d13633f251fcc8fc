#pragma once
// Text formats the usage screens and notices share. Pure; callable from any thread.

#include <string>

namespace ambervale::usage {

class UsageFormat {
public:
    // An estimate in dollars: whole dollars ("$235") from 100 up, cents ("$99.99") below. Always a
    // point before the cents, whatever the process's locale.
    static std::string dollars(double amount);

    UsageFormat() = delete;
};

} // namespace ambervale::usage
