// Evaluates one operation a line for a differential test against python3's
// integers: "OP A B [M]" with signed hexadecimal numbers; prints the result
// (or 0/1 for comparisons) in the same form.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "diagnostics/security/vlong.h"

namespace {

// Builds the magnitude one hexadecimal digit at a time and applies the sign last. An empty text
// gives zero, which is what an operation with fewer operands gets for the missing ones.
vlong parse(const std::string& text) {
    bool neg = !text.empty() && text[0] == '-';
    vlong x;
    for (size_t i = neg ? 1 : 0; i < text.size(); i++) {
        char c = text[i];
        // The tests run from the highest character range down, as in ASCII lower case follows
        // upper case and both follow the digits.
        uint32_t d = uint32_t(c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0');
        x = (x << 4) + vlong(d);
    }
    return neg ? vlong(0) - x : x;
}

std::string show(const vlong& x) {
    std::string s = x.is_negative() && !x.is_zero() ? "-" : "";
    char buf[16];
    bool first = true;
    for (uint32_t i = x.get_nunits(); i-- > 0;) {
        // Only the top word is printed without leading zeros. The rest need all eight digits: 2^32
        // + 5 is 1 and 00000005, not 15.
        std::snprintf(buf, sizeof buf, first ? "%x" : "%08x", x.word(i));
        s.append(buf);
        first = false;
    }
    if (first) s.append("0");
    return s;
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string op, a, b, m;
        in >> op >> a >> b >> m;
        // For cmp the answers of the three operators are added as 1, 2 and 4, so operators that
        // contradict each other show up as 0 or a mixed sum.
        vlong x = parse(a), y = parse(b);
        vlong r;
        if (op == "add")
            r = x + y;
        else if (op == "sub")
            r = x - y;
        else if (op == "mul")
            r = x * y;
        else if (op == "div")
            r = x / y;
        else if (op == "mod")
            r = x % y;
        else if (op == "and")
            r = x & y;
        else if (op == "xor")
            r = x ^ y;
        else if (op == "gcd")
            r = gcd(x, y);
        else if (op == "modinv")
            r = modinv(x, y);
        else if (op == "modexp")
            r = modexp(x, y, parse(m));
        else if (op == "shl")
            r = x << y.to_unsigned();
        else if (op == "shr") {
            r = x;
            r >>= y.to_unsigned();
        } else if (op == "cmp")
            r = vlong(x < y ? 1 : 0) + vlong(x == y ? 2 : 0) + vlong(x > y ? 4 : 0);
        else if (op == "bits")
            r = vlong(x.bits());
        else {
            // An unknown operation still prints one line, which keeps answers in step with
            // questions.
            std::printf("?\n");
            continue;
        }
        std::printf("%s\n", show(r).c_str());
    }
    return 0;
}
