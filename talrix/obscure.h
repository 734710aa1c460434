#pragma once

namespace talrix {

// Obscured form of a text (Base64 of the masked text, a check value and the
// mask); null for a null or empty text. Not encryption: it keeps credentials
// unreadable at a glance in memory and in credential records.
char *ObscureText(const char *text);
// The plain text again, or null for null, short or damaged input.
char *RevealText(const char *obscured);
// Overwrites every character with 0xFF and frees the text; null is ignored.
void WipeText(char *text);

} // namespace talrix
