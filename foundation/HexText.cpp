/*
 * Turns bytes into unpadded lower-case hex text, and single hex digits into their values.
 */
#include "foundation/HexText.h"

void BytesToHex(std::string& out, const BYTE* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    out.clear();
    for (std::size_t i = 0; i < count; ++i) {
        // The high digit is skipped below 0x10: 0x05 gives "5", 0x3C gives "3c".
        if (bytes[i] >= 0x10)
            out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
