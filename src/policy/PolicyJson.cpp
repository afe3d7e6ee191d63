/*
 * Turns JSON values from a rules line into bounded unsigned numbers and texts, and turns
 * serializer output into a JSON array. policyJsonPolicyId reads "policy"."id" through
 * policyJsonUnsigned, which hands digit-only strings to policyLeadingUnsigned. An out-of-range
 * number is refused and never wrapped, so an id of 65536 is an error rather than 0.
 */
#include "PolicyJson.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "PolicyError.h"
#include "oxlo_serializer.h"

bool policyLeadingUnsigned(const char *text, uint64_t max, uint64_t *out) {
  if (!text || *text < '0' || *text > '9') return false;
  uint64_t v = 0;
  for (const char *p = text; *p >= '0' && *p <= '9'; p++) {
    unsigned d = (unsigned)(*p - '0');
    // Checks before multiplying so the sum never passes max: with max 65535 and v 6553, digit 6
    // gives (65535-6)/10 = 6552 and is refused, while digit 5 gives 6553 and yields 65535.
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

uint16_t policyJsonPolicyId(json_object *line) {
  json_object *policy, *value;
  uint64_t number;
  if (!json_object_object_get_ex(line, "policy", &policy))
    throw PolicyError("Missing 'policy' token");
  if (!json_object_object_get_ex(policy, "id", &value))
    throw PolicyError("Missing 'policy.id' token");
  if (!policyJsonUnsigned(value, UINT16_MAX, &number))
    throw PolicyError("Invalid 'policy.id' value");
  return static_cast<uint16_t>(number);
}

bool policyJsonUnsigned(json_object *value, uint64_t max, uint64_t *out) {
  if (!value) return false;
  if (json_object_is_type(value, json_type_string)) {
    // Numbers written as texts ("3") are read too, when they are digits only.
    const char *s = json_object_get_string(value);
    // An empty string passes this loop but has no digit, so policyLeadingUnsigned still refuses
    // it.
    for (const char *p = s; *p; p++)
      if (*p < '0' || *p > '9') return false;
    return policyLeadingUnsigned(s, max, out);
  }
  if (json_object_get_type(value) != json_type_int) return false;
  // json-c keeps integers beyond INT64_MAX as unsigned; negative ones as signed.
  if (json_object_get_int64(value) < 0) return false;
  uint64_t u = json_object_get_uint64(value);
  if (u > max) return false;
  *out = u;
  return true;
}

std::string policyJsonText(json_object *value) {
  if (!value) return std::string();
  const char *s = json_object_to_json_string_ext(
      value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  return s ? std::string(s) : std::string();
}

std::string policyRecordsAsArray(oxlo_recbuf *s, size_t records) {
  uint32_t len = 0;
  // With zero records the buffer is not read at all, so the result is "{}".
  const char *out = records ? oxlo_recbuf_output(s, &len) : nullptr;
  std::string text = out ? std::string(out, len) : std::string();
  if (text.empty()) return "{}";
  if (text[0] == '{') return "[" + text + "]";
  return text;
}
