/*
 * Tessarel: passes the 32 bits of a single-precision float to and from an
 * unsigned 32-bit word. The instrument keeps float parameters as such words;
 * the program carries them over the link as eight hexadecimal digits.
 *
 * The functions copy bits only: no rounding, no range check, no conversion.
 * The library keeps no state and needs no initialisation.
 */
#include <stdint.h>
#include <string.h>

#define TESSAREL_EXPORT __attribute__((visibility("default")))

TESSAREL_EXPORT uint32_t _ConvertFToUl(float value)
{
    uint32_t word;
    memcpy(&word, &value, sizeof word);
    return word;
}

TESSAREL_EXPORT float _ConvertUlToF(uint32_t word)
{
    float value;
    memcpy(&value, &word, sizeof value);
    return value;
}
