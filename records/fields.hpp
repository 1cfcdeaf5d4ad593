// Fixed-column fields: one value to or from exactly w characters.
//
// Output: integers right-justified (asterisks when they do not fit); reals rounded
// to the shown digits from the exact binary value, exact halfway cases to the even
// digit, at most nine significant digits (the further positions written as zeros);
// zero, Inf and NaN have forms of their own.
// Input: blanks are ignored anywhere in a number field; reals take implied
// decimals, E/D/Q or sign-only exponents, INF and NAN, and go through the shared
// number rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

// Write exactly w characters at out.
void put_integer(char* out, int w, std::int32_t value);     // Iw
void put_fixed(char* out, int w, int d, float value);       // Fw.d
void put_scientific(char* out, int w, int d, float value);  // ESw.d
void put_text(char* out, int w, std::string_view text);     // Aw
// put_scientific(out, 8, 2, value), made cheap for the day lines' many values.
void put_es8_2(char* out, float value);

enum class FieldStatus { ok, invalid_character, out_of_range };

// Read one field's characters (those beyond the record's end are simply absent and
// count as blanks). Iw: one sign at most, and only before the first non-zero digit.
// Fw.d/ESw.d: an exponent letter or sign with no digits after it is an invalid
// character; INF and NAN stand alone after an optional sign.
FieldStatus get_integer(std::string_view field, std::int32_t& value);      // Iw
FieldStatus get_real(std::string_view field, int decimals, float& value);  // Fw.d, ESw.d
// Aw into a text of `length` characters: the rightmost `length` characters of the
// field when it is at least that wide, else the field followed by blanks.
// `width` is the field's declared width; `field` may be shorter at a record's end.
void get_text(std::string_view field, int width, std::size_t length, std::string& value);

}  // namespace tolvane
