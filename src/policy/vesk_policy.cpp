/* The C-callable facade of the rules: rule managers and blacklists. No
 * exception crosses it: all the library throws derives from std::exception
 * and each function turns it into its failure value. */
#include <new>

#include "Log.h"
#include "PolicyEngine.h"
#include "RuleManager.h"
#include "oxlo_risk_ids.h"
#include "oxlo_risks.h"
#include "vesk_rules.h"

// The handle is the RuleManager pointer itself under another type: no wrapper is allocated, so
// create and destroy only cast, and a NULL handle stays a NULL pointer.
static RuleManager *unwrap(vesk_rule_manager *m) { return reinterpret_cast<RuleManager *>(m); }
static const RuleManager *unwrap(const vesk_rule_manager *m) {
  return reinterpret_cast<const RuleManager *>(m);
}

extern "C" {

vesk_rule_manager *rule_manager_create(oxlo_module *module, uint32_t policy_limit,
                                       uint32_t pool_limit) {
  // Only std::exception is caught, which includes the std::bad_alloc that new throws, so running
  // out of memory comes back as NULL, as the header promises.
  try {
    return reinterpret_cast<vesk_rule_manager *>(new RuleManager(module, policy_limit, pool_limit));
  } catch (const std::exception &) {
    return nullptr;
  }
}

// Deleting a null pointer does nothing, which is how a NULL handle is ignored.
void rule_manager_destroy(vesk_rule_manager *manager) { delete unwrap(manager); }

int rule_manager_load_rules(vesk_rule_manager *manager, const char *path) {
  RuleManager *rm = unwrap(manager);
  if (!rm) return -1;
  // An exception returns -1 before the size and read checks below, so a load cut short by a throw
  // never reports 0.
  try {
    rm->loadRules(path);
  } catch (const std::bad_alloc &) {
    VESK_LOG(TRACE_ERROR, "Not enough memory while loading %s", path ? path : "");
    return -1;
  } catch (const std::exception &e) {
    // The blacklist download thread that could not be started, say.
    VESK_LOG(TRACE_ERROR, "Unable to load %s: %s", path ? path : "", e.what());
    return -1;
  }
  // The order of checks decides the result: too large is -3 first, then unread is -1. After that,
  // only a file with at least one accepted line and no rejected one gives 0. For example, 12
  // accepted and 1 rejected gives -2, and a file of only comments (0 accepted, 0 rejected) gives
  // -2 too.
  if (rm->fileTooLarge()) return -3;
  if (!rm->fileWasRead()) return -1;
  return rm->acceptedLines() > 0 && rm->rejectedEntries() == 0 ? 0 : -2;
}

int rules_line_kind(const char *line, size_t length, size_t *start, size_t *trimmed) {
  // A NULL line goes on with length 0, so lineKind is never asked to read bytes through it.
  if (!line) length = 0;
  return RuleManager::lineKind(line, length, start, trimmed);
}

int rule_manager_has_default_policy(const vesk_rule_manager *manager) {
  const RuleManager *rm = unwrap(manager);
  // Any non-null pointer from getDefaultPolicy counts as holding a default policy.
  return rm && rm->getDefaultPolicy() ? 1 : 0;
}

// What the rules read of a flow: its classification, its host names so
// far, its risks and its family.
static PolicyFlowFacts flowFacts(oxlo_flow_state *flow, const oxlo_classification &classification,
                                 const uint8_t *src_addr) {
  PolicyFlowFacts facts;
  facts.master = classification.master;
  facts.app = classification.app;
  facts.category = classification.category;
  // With a NULL flow the facts carry only the classification: no host name, no candidates (the
  // loop below does not run) and a zero risk mask.
  facts.hostName = flow ? policyFlowHostName(flow) : nullptr;
  // Candidates are read from index 0 until the engine returns NULL or otherHosts holds
  // OXLO_HOST_CANDIDATES entries. Only a candidate that is the very same pointer as the host name
  // is skipped; an equal string at another address is kept.
  for (unsigned i = 0; flow && facts.otherHostCount < OXLO_HOST_CANDIDATES; i++) {
    const char *other = policyFlowHostCandidate(flow, i);
    if (!other) break;
    if (other != facts.hostName) facts.otherHosts[facts.otherHostCount++] = other;
  }
  facts.riskMask = flow ? policyFlowRiskBits(flow) : 0;
  // The engine knows the flow's family; failing that, an address whose
  // twelve last bytes are zero is taken as IPv4 (the facade's form).
  int family = flow ? policyFlowIsIpv6(flow) : -1;
  if (family >= 0) {
    facts.ipv6 = family == 1;
  } else {
    facts.ipv6 = false;
    for (int i = 4; src_addr && i < 16; i++)
      if (src_addr[i]) facts.ipv6 = true;
  }
  return facts;
}

uint16_t rule_manager_match_flow(vesk_rule_manager *manager, const uint8_t *src_mac,
                                 const uint8_t *dst_mac, const uint8_t *src_addr,
                                 const uint8_t *dst_addr, oxlo_flow_state *flow,
                                 struct oxlo_classification classification) {
  RuleManager *rm = unwrap(manager);
  // A NULL manager passes the flow here, whereas rule_manager_fallback_marker drops for a NULL
  // manager.
  if (!rm) return MARKER_PASS;
  return rm->matchFlow(src_mac, dst_mac, src_addr, dst_addr,
                       flowFacts(flow, classification, src_addr));
}

int rule_manager_host_name_drops(vesk_rule_manager *manager, const uint8_t *src_mac,
                                 const uint8_t *dst_mac, const uint8_t *src_addr,
                                 const uint8_t *dst_addr, oxlo_flow_state *flow) {
  const RuleManager *rm = unwrap(manager);
  if (!rm || !flow) return 0;
  // Only the flow's host names, risks and family matter to this check; the classification handed
  // to flowFacts is value-initialized.
  return rm->hostNameDrops(src_mac, dst_mac, src_addr, dst_addr,
                           flowFacts(flow, oxlo_classification{}, src_addr))
             ? 1
             : 0;
}

uint16_t rule_manager_fallback_marker(vesk_rule_manager *manager, const uint8_t *src_mac,
                                      const uint8_t *dst_mac, const uint8_t *src_addr,
                                      const uint8_t *dst_addr, int ip_version) {
  const RuleManager *rm = unwrap(manager);
  if (!rm) return MARKER_DROP;
  // findPolicy fills localIsSource, but this function never reads it.
  bool localIsSource;
  // With ip_version 0 both addresses are hidden from findPolicy, so only the MACs can select a
  // policy.
  const uint8_t *src = ip_version ? src_addr : nullptr;
  const uint8_t *dst = ip_version ? dst_addr : nullptr;
  const PolicyRule *policy = rm->findPolicy(src_mac, dst_mac, src, dst, ip_version == 6,
                                            &localIsSource);
  // A matched policy decides by its default marker for any ip_version. With no match, a packet
  // known only by its MACs (ip_version 0) gets 2, and one with addresses gets 1.
  if (policy) return policy->getDefaultMarker();
  // Rules that cover no pool of a host pass its flows (there is no default
  // policy): an untracked packet of it gets the same verdict. A packet whose
  // addresses could not be read cannot be placed at all: drop.
  return ip_version ? static_cast<uint16_t>(MARKER_PASS) : static_cast<uint16_t>(MARKER_DROP);
}

uint16_t rule_manager_exception_marker(vesk_rule_manager *manager, const uint8_t *src_mac,
                                       const uint8_t *dst_mac, const uint8_t *src_addr,
                                       const uint8_t *dst_addr, int ip_version) {
  const RuleManager *rm = unwrap(manager);
  // Without an IP version there is nothing but MACs to place the flow by, so the plain fallback
  // answers; a NULL manager also goes there and gets drop.
  if (!rm || !ip_version)
    return rule_manager_fallback_marker(manager, src_mac, dst_mac, src_addr, dst_addr, ip_version);
  bool localIsSource;
  const PolicyRule *policy = rm->findPolicy(src_mac, dst_mac, src_addr, dst_addr, ip_version == 6,
                                            &localIsSource);
  // Which marker is strictest is chosen inside exceptionMarker on the matched policy. With
  // addresses known but no policy covering them, the flow passes.
  return policy ? policy->exceptionMarker() : static_cast<uint16_t>(MARKER_PASS);
}

int rule_manager_is_blacklisted(vesk_rule_manager *manager, const uint8_t *address,
                                int ip_version) {
  RuleManager *rm = unwrap(manager);
  // Neither address nor ip_version is checked here; both go to isBlacklisted as given.
  return rm && rm->isBlacklisted(address, ip_version) ? 1 : 0;
}

// Each handle holds its own shared_ptr copy, so the downloads live while the manager or any handle
// still refers to them. Every rule_manager_blacklists call makes a separate handle, and each one
// must be released.
struct vesk_blacklists {
  std::shared_ptr<BlacklistFetch> fetch;
};

vesk_blacklists *rule_manager_blacklists(const vesk_rule_manager *manager) {
  const RuleManager *rm = unwrap(manager);
  if (!rm || !rm->getBlacklistFetch()) return nullptr;
  // With nothrow new, running out of memory gives NULL, the same answer as having no downloads.
  return new (std::nothrow) vesk_blacklists{rm->getBlacklistFetch()};
}

void rule_manager_share_blacklists(vesk_rule_manager *manager, const vesk_blacklists *blacklists) {
  RuleManager *rm = unwrap(manager);
  // A NULL handle hands shareBlacklists an empty pointer.
  if (rm) rm->shareBlacklists(blacklists ? blacklists->fetch : nullptr);
}

int blacklists_wait(vesk_blacklists *blacklists, uint32_t timeout_ms) {
  // A NULL handle gives 0 at once, without waiting. The fetch is not checked, because a handle is
  // only built from a non-null fetch in rule_manager_blacklists.
  return blacklists && blacklists->fetch->wait(timeout_ms) ? 1 : 0;
}

// Deleting the struct drops its shared_ptr; when that was the last reference, the BlacklistFetch
// is destroyed.
void blacklists_release(vesk_blacklists *blacklists) { delete blacklists; }

vesk_rule_manager *rule_manager_scan_engine_data(oxlo_module *module, const char *path) {
  // The scan manager is made through the facade, so an allocation failure here is NULL as well.
  vesk_rule_manager *manager = rule_manager_create(module, 16, 16);
  RuleManager *rm = unwrap(manager);
  if (!rm) return nullptr;
  // scanned stays false when scanEngineData throws, so a false return and an exception both end
  // with the manager destroyed and NULL returned.
  bool scanned = false;
  try {
    scanned = rm->scanEngineData(path);
  } catch (const std::exception &e) {
    VESK_LOG(TRACE_ERROR, "Unable to scan %s: %s", path ? path : "", e.what());
  }
  if (!scanned) {
    rule_manager_destroy(manager);
    return nullptr;
  }
  return manager;
}

const char *rule_manager_custom_protocols_path(const vesk_rule_manager *manager) {
  const RuleManager *rm = unwrap(manager);
  // An empty path is reported as NULL, never as "". The pointer is into the manager's std::string
  // and stays valid only while that string is neither changed nor destroyed.
  if (!rm || rm->getCustomProtocolsPath().empty()) return nullptr;
  return rm->getCustomProtocolsPath().c_str();
}

uint32_t rule_manager_category_file_count(const vesk_rule_manager *manager) {
  const RuleManager *rm = unwrap(manager);
  // The size is cast to uint32_t.
  return rm ? (uint32_t)rm->getCategoryFilePaths().size() : 0;
}

const char *rule_manager_category_file_path(const vesk_rule_manager *manager, uint32_t i) {
  const RuleManager *rm = unwrap(manager);
  if (!rm || i >= rm->getCategoryFilePaths().size()) return nullptr;
  return rm->getCategoryFilePaths()[i].c_str();
}

// The tag is bounded by the name list, not the path list; callers read both with the same i.
const char *rule_manager_category_file_tag(const vesk_rule_manager *manager, uint32_t i) {
  const RuleManager *rm = unwrap(manager);
  if (!rm || i >= rm->getCategoryFileNames().size()) return nullptr;
  return rm->getCategoryFileNames()[i].c_str();
}

void rule_manager_set_debug(void) {
  // trace is the process-wide log; when it is NULL, nothing happens. Level 9 is the highest the
  // log keeps: a setLevel of 10 reads back 9.
  if (trace) trace->setLevel(9);
}

int flow_check_non_pqc_risk(oxlo_module *module, oxlo_flow_state *flow) {
  // This is a straight pass-through; any NULL handling for module or flow is the engine function's
  // own.
  return oxlo_flow_non_pqc_risk_check(module, flow);
}

}  // extern "C"
