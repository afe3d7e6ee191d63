/* Small JSON helpers shared by the rules-file parsers and the socket
 * listings. */
#ifndef VESK_POLICY_JSON_H
#define VESK_POLICY_JSON_H

#include <json-c/json.h>

#include <cstdint>
#include <string>

struct oxlo_recbuf;

// A JSON integer (or a text of digits only) of at most `max`. False for
// another type, a negative number or one that does not fit: such numbers
// are refused, never wrapped.
bool policyJsonUnsigned(json_object *value, uint64_t max, uint64_t *out);

// The decimal number at the start of a text (at least one digit; what
// follows the digits is ignored). False when there is no digit or the
// number is above `max`.
bool policyLeadingUnsigned(const char *text, uint64_t max, uint64_t *out);

// The "policy"."id" of a rules line (a policy or a pool line): its number,
// or PolicyError naming the token that is missing or wrong.
uint16_t policyJsonPolicyId(json_object *line);

// The JSON text of a value (a string keeps its double quotes), "" for NULL.
std::string policyJsonText(json_object *value);

// The JSON text of the `records` records written into a serializer buffer,
// always an array (the serializer writes a lone record as a bare object);
// no record at all is the serializer's empty "{}".
std::string policyRecordsAsArray(oxlo_recbuf *s, size_t records);

#endif
