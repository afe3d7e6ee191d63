/*
 * Holds one rules-and-engine pair and forwards each verdict question to the rule manager. When no
 * rules are loaded, the match calls answer by themselves without calling the rule manager.
 */
#include "EngineRules.h"

#include <utility>

EngineRules::EngineRules(DetectionEnginePtr engine, vesk_rule_manager *rules, uint32_t generation)
    : engine_(std::move(engine)), rules_(rules), generation_(generation) {}

// The destructor body runs before engine_ is destroyed, so the rules are freed while the engine
// they refer to still exists.
EngineRules::~EngineRules() { rule_manager_destroy(rules_); }

uint16_t EngineRules::matchFlow(const uint8_t *sourceMac, const uint8_t *destinationMac,
                                const uint8_t *source, const uint8_t *destination,
                                oxlo_flow_state *state,
                                const oxlo_classification &classification) const {
  // Without rules every completed flow passes.
  if (!rules_) return 1;
  return rule_manager_match_flow(rules_, sourceMac, destinationMac, source, destination, state,
                                 classification);
}

bool EngineRules::hostNameDrops(const uint8_t *sourceMac, const uint8_t *destinationMac,
                                const uint8_t *source, const uint8_t *destination,
                                oxlo_flow_state *state) const {
  return rules_ && rule_manager_host_name_drops(rules_, sourceMac, destinationMac, source,
                                                destination, state) == 1;
}

uint16_t EngineRules::fallbackMarker(const uint8_t *sourceMac, const uint8_t *source,
                                     const uint8_t *destination, int ipVersion) const {
  // No destination MAC is given, so this marker depends only on the source MAC and the two
  // addresses.
  return rule_manager_fallback_marker(rules_, sourceMac, nullptr, source, destination, ipVersion);
}

uint16_t EngineRules::exceptionMarker(const uint8_t *sourceMac, const uint8_t *source,
                                      const uint8_t *destination, int ipVersion) const {
  return rule_manager_exception_marker(rules_, sourceMac, nullptr, source, destination, ipVersion);
}
