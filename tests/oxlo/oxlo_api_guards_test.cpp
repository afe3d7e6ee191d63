// The argument guards of the public calls: each answers a NULL object, an
// unknown name or an id out of range with the code the API header states
// (the call's own code where it has one, else -2 for a bad argument), and a
// question or lookup with its "no" value.
// Only the public headers are used, as a library user would.
#include "oxlo_api.h"
#include "oxlo_flow_json.h"
#include "oxlo_hosts.h"
#include "oxlo_patricia.h"
#include "oxlo_risk_ids.h"
#include "oxlo_risks.h"
#include "oxlo_serializer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Objects the guard rows may use, filled in SetUp and released in TearDown. writer is a JSON
// record buffer shared by every row, so a refused call that still wrote into it would show in the
// final check.
struct api_objects {
    oxlo_module *m = nullptr;
    oxlo_flow_state *flow = nullptr;
    FILE *devnull = nullptr;
    oxlo_recbuf writer{};
};

// One row: a label printed on failure, a callable run against the fixture's objects, and the code
// the call must return.
struct guard_case {
    const char *call;
    std::function<int(api_objects &)> run;
    int expected;
};

// Does nothing; gives dissector_add a real callback so the null-module row tests only the module
// argument.
void noop_dissector(oxlo_module *, oxlo_flow_state *) {}

// The engine's allocations, made to fail on demand. Installed before any
// module exists, as the hooks require.
bool fail_allocations = false;
// Each hook returns null while fail_allocations is set and otherwise forwards to the C allocator;
// free is passed as is.
void *test_alloc(size_t size) { return fail_allocations ? nullptr : malloc(size); }
void *test_calloc(size_t count, size_t size) { return fail_allocations ? nullptr : calloc(count, size); }
void *test_realloc(void *p, size_t size) { return fail_allocations ? nullptr : realloc(p, size); }
// A namespace-scope initializer, so the hooks are in place during static initialization, before
// main and so before any test creates a module.
const bool hooks_installed = [] {
    oxlo_set_memory_hooks(test_alloc, free, test_calloc, test_realloc, nullptr, nullptr, nullptr, nullptr);
    return true;
}();

class ApiGuards : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A module with no shared context, finalized so the rows see a ready module.
        o.m = oxlo_module_new(nullptr);
        ASSERT_NE(o.m, nullptr);
        ASSERT_EQ(oxlo_finalize_initialization(o.m), 0);
        // The flow is a raw block of oxlo_flow_state_size bytes made ready by
        // oxlo_flow_state_init, and is released with oxlo_flow_free.
        o.flow = oxlo_flow_state_init(oxlo_flow_alloc(oxlo_flow_state_size()));
        ASSERT_NE(o.flow, nullptr);
        // Gives the dump and print calls a real stream whose output is dropped.
        o.devnull = fopen("/dev/null", "w");
        ASSERT_NE(o.devnull, nullptr);
        ASSERT_EQ(oxlo_recbuf_init(&o.writer, OXLO_SER_FORMAT_JSON), 0);
    }
    void TearDown() override
    {
        oxlo_flow_free(o.flow);
        oxlo_module_free(o.m);
        oxlo_recbuf_release(&o.writer);
        // fopen may have failed in SetUp, and TearDown still runs then, so the stream is checked
        // before closing.
        if (o.devnull)
            fclose(o.devnull);
    }
    api_objects o;
};

TEST_F(ApiGuards, bad_arguments_get_the_stated_code)
{
    // Outputs for rows that capture by reference; they exist so that only the argument a row makes
    // null or bad is under test.
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint8_t address[16] = {};
    oxlo_stream_stats stream_stats;
    oxlo_patricia_tree_stats tree_stats;
    automaton_stats matcher_stats;
    oxlo_recbuf unused_writer;
    oxlo_classification empty = {};
    // Rows grouped by area. Most refused calls answer -2; calls that already use -1 for errors
    // answer -1 instead, while set_config keeps -2 for an unknown knob. Calls that report a count
    // or a yes or no answer 0, as do breed and category setters for an id with no entry, where a
    // real id gives 1 in the next test; category_id_by_name, a lookup, answers -1.
    const guard_case cases[] = {
        // module lifecycle and knobs
        {"finalize_initialization(NULL)", [](api_objects &) { return oxlo_finalize_initialization(nullptr); }, -1},
        {"set_config(NULL module)", [](api_objects &) { return oxlo_set_config(nullptr, nullptr, "log.level", "1"); },
         -1},
        {"set_config(NULL param)", [](api_objects &a) { return oxlo_set_config(a.m, nullptr, nullptr, "1"); }, -1},
        {"set_config(NULL value)", [](api_objects &a) { return oxlo_set_config(a.m, nullptr, "log.level", nullptr); },
         -1},
        {"set_config(no such knob), before finalization",
         [](api_objects &) {
             // A fresh module rather than a.m, which SetUp already finalized, since this row
             // checks the code before finalization.
             oxlo_module *fresh = oxlo_module_new(nullptr);
             const int rc = oxlo_set_config(fresh, nullptr, "no.such.knob", "1");
             oxlo_module_free(fresh);
             return rc;
         },
         -2},
        {"set_config_u64(NULL module)",
         [](api_objects &) { return oxlo_set_config_u64(nullptr, nullptr, "log.level", 1); }, -1},
        {"dump_config(NULL module)", [](api_objects &a) { return oxlo_dump_config(nullptr, a.devnull); }, 0},
        {"dump_config(NULL stream)", [](api_objects &a) { return oxlo_dump_config(a.m, nullptr); }, 0},
        {"load_config_file(NULL module)", [](api_objects &a) { return oxlo_load_config_file(nullptr, a.devnull); }, -1},
        {"load_config_file(NULL stream)", [](api_objects &a) { return oxlo_load_config_file(a.m, nullptr); }, -1},
        {"load_plugins(NULL module), a count", [](api_objects &) { return oxlo_load_plugins(nullptr, "/"); }, -1},
        // protocol table
        {"set_proto_defaults(NULL module)",
         [](api_objects &) { return oxlo_set_proto_defaults(nullptr, 0, 1, 0, 1, "x", 0, 0, nullptr, nullptr, 1); },
         -2},
        {"set_proto_defaults(NULL name)",
         [](api_objects &a) { return oxlo_set_proto_defaults(a.m, 0, 1, 0, 1, nullptr, 0, 0, nullptr, nullptr, 1); },
         -2},
        {"set_proto_breed(NULL module)", [](api_objects &) { return oxlo_set_proto_breed(nullptr, 1, 1); }, 0},
        {"set_proto_breed(id without entry)", [](api_objects &a) { return oxlo_set_proto_breed(a.m, 60000, 1); }, 0},
        {"set_proto_category(id without entry)", [](api_objects &a) { return oxlo_set_proto_category(a.m, 60000, 1); },
         0},
        {"print_protocol_table(NULL module)",
         [](api_objects &a) { return oxlo_print_protocol_table(nullptr, a.devnull); }, -2},
        {"print_protocol_table(NULL stream)", [](api_objects &a) { return oxlo_print_protocol_table(a.m, nullptr); },
         -2},
        {"dissector_add(NULL module)",
         [](api_objects &) { return oxlo_dissector_add("x", nullptr, noop_dissector, OXLO_SEL_TCP, 0); }, -2},
        {"dissector_add(NULL callback)",
         [](api_objects &a) { return oxlo_dissector_add("x", a.m, nullptr, OXLO_SEL_TCP, 0); }, -2},
        {"category_id_by_name(NULL name), a lookup",
         [](api_objects &a) { return oxlo_category_id_by_name(a.m, nullptr); }, -1},
        // flows
        {"stream_statistics(NULL module)",
         [&](api_objects &) { return oxlo_stream_statistics(nullptr, &stream_stats); }, -2},
        {"stream_statistics(NULL out)", [](api_objects &a) { return oxlo_stream_statistics(a.m, nullptr); }, -2},
        {"flow_protocol_fill(NULL flow)",
         [&](api_objects &) { return oxlo_flow_protocol_fill(nullptr, &u16, &u16, &u32); }, -2},
        {"flow_protocol_fill(NULL out)",
         [&](api_objects &a) { return oxlo_flow_protocol_fill(a.flow, &u16, nullptr, &u32); }, -2},
        {"flow_endpoints(NULL flow)",
         [&](api_objects &) { return oxlo_flow_endpoints(nullptr, address, &u16, address, &u16); }, -2},
        {"flow_add_host_candidate(NULL flow)",
         [](api_objects &) { return oxlo_flow_add_host_candidate(nullptr, "x", 1); }, -2},
        {"flow_risk_raise(negative risk)",
         [](api_objects &a) { return oxlo_flow_risk_raise(a.m, a.flow, -1, nullptr); }, 0},
        {"flow_risk_raise(risk past the list)",
         [](api_objects &a) { return oxlo_flow_risk_raise(a.m, a.flow, OXLO_MAX_RISK, nullptr); }, 0},
        {"flow_risk_clear(risk past the list)",
         [](api_objects &a) { return oxlo_flow_risk_clear(a.m, a.flow, OXLO_MAX_RISK); }, 0},
        {"set_dga_callback(NULL module)", [](api_objects &) { return oxlo_set_dga_callback(nullptr, nullptr); }, -2},
        // questions answer no
        {"flow_detection_pending(NULL)", [](api_objects &) { return oxlo_flow_detection_pending(nullptr, nullptr); },
         0},
        {"packet_from_client(NULL)", [](api_objects &) { return oxlo_packet_from_client(nullptr, nullptr); }, 0},
        {"protocol_enabled(NULL module)", [](api_objects &) { return oxlo_protocol_enabled(nullptr, 7); }, 0},
        {"flow_risk_is_set(NULL flow)", [](api_objects &) { return oxlo_flow_risk_is_set(nullptr, 1); }, 0},
        // host and address lists
        {"add_ip_risk_mask(NULL module)", [](api_objects &) { return oxlo_add_ip_risk_mask(nullptr, "10.0.0.1", 1); },
         -2},
        {"add_host_risk_mask(NULL module)",
         [](api_objects &) { return oxlo_add_host_risk_mask(nullptr, "a.example", 1); }, -2},
        {"add_trusted_issuer_dn(NULL module)",
         [](api_objects &) { return oxlo_add_trusted_issuer_dn(nullptr, "CN=x"); }, -1},
        {"add_ip_category(NULL module)",
         [](api_objects &) { return oxlo_add_ip_category(nullptr, "10.0.0.1", 1, nullptr); }, -1},
        {"add_ip_category(not an address)",
         [](api_objects &a) { return oxlo_add_ip_category(a.m, "10.0.0.300", 1, nullptr); }, -1},
        {"add_host_category(NULL module)",
         [](api_objects &) { return oxlo_add_host_category(nullptr, "a.example", 1, 0, nullptr); }, -1},
        {"enable_loaded_categories(NULL)", [](api_objects &) { return oxlo_enable_loaded_categories(nullptr); }, -2},
        {"automaton_add_value(NULL automaton)", [](api_objects &) { return oxlo_automaton_add_value(nullptr, "x", 1); },
         -1},
        {"automaton_stats(NULL automaton)",
         [&](api_objects &) { return oxlo_automaton_stats(nullptr, &matcher_stats); }, -1},
        {"module_automaton_stats(NULL module)",
         [&](api_objects &) { return oxlo_module_automaton_stats(nullptr, 0, &matcher_stats); }, -1},
        {"module_automaton_stats(selector out of range)",
         [&](api_objects &a) { return oxlo_module_automaton_stats(a.m, 5, &matcher_stats); }, -1},
        {"module_tree_stats(selector out of range)",
         [&](api_objects &a) { return oxlo_module_tree_stats(a.m, 9, &tree_stats); }, -1},
        {"module_tree_stats(NULL module)",
         [&](api_objects &) { return oxlo_module_tree_stats(nullptr, 0, &tree_stats); }, -1},
        {"tree_pair_match(NULL pair)", [](api_objects &) { return oxlo_tree_pair_match(nullptr, nullptr, nullptr); },
         -2},
        // records
        {"recbuf_init_sized(NULL)",
         [](api_objects &) { return oxlo_recbuf_init_sized(nullptr, OXLO_SER_FORMAT_JSON, 64); }, -2},
        {"recbuf_end_record(NULL)", [](api_objects &) { return oxlo_recbuf_end_record(nullptr); }, -2},
        {"recbuf_init_sized(size 2)",
         [](api_objects &) {
             // An uninitialized buffer with size 2 gets -1, the size error, not the -2 kept for a
             // null buffer.
             oxlo_recbuf fresh;
             return oxlo_recbuf_init_sized(&fresh, OXLO_SER_FORMAT_JSON, 2);
         },
         -1},
        {"recbuf_init(format 6)",
         [](api_objects &) {
             // A format built from the integer 6 is refused with -1.
             oxlo_recbuf fresh;
             return oxlo_recbuf_init(&fresh, oxlo_recbuf_format(6));
         },
         -1},
        {"recbuf_set_output_len(NULL)", [](api_objects &) { return oxlo_recbuf_set_output_len(nullptr, 1); }, -2},
        {"recbuf_set_output_len(not below the size)",
         [](api_objects &a) { return oxlo_recbuf_set_output_len(&a.writer, oxlo_recbuf_capacity(&a.writer)); }, -1},
        {"recbuf_put_id_text_len(NULL value, length 3)",
         [](api_objects &a) { return oxlo_recbuf_put_id_text_len(&a.writer, 1, nullptr, 3); }, -2},
        {"recbuf_put_text_len(NULL key, length 2)",
         [](api_objects &a) { return oxlo_recbuf_put_text_len(&a.writer, nullptr, 2, "v", 1); }, -2},
        {"recbuf_put_u32_len(NULL key, length 2)",
         [](api_objects &a) { return oxlo_recbuf_put_u32_len(&a.writer, nullptr, 2, 7); }, -2},
        {"recbuf_put_text_value_len(NULL value, length 2)",
         [](api_objects &a) { return oxlo_recbuf_put_text_value_len(&a.writer, "k", nullptr, 2); }, -2},
        {"recbuf_put_raw_json(NULL value, length 2)",
         [](api_objects &a) { return oxlo_recbuf_put_raw_json(&a.writer, "k", nullptr, 2); }, -2},
        {"recbuf_open_block_len(NULL name, length 2)",
         [](api_objects &a) { return oxlo_recbuf_open_block_len(&a.writer, nullptr, 2); }, -2},
        {"recbuf_open_list_len(NULL name, length 2)",
         [](api_objects &a) { return oxlo_recbuf_open_list_len(&a.writer, nullptr, 2); }, -2},
        {"recbuf_append_record(NULL bytes, length 4)",
         [](api_objects &a) { return oxlo_recbuf_append_record(&a.writer, nullptr, 4); }, -2},
        {"recbuf_put_id_double(TLV has no doubles)",
         [](api_objects &) {
             oxlo_recbuf tlv;
             // 99 marks a failed init so it cannot be mistaken for the -1 the row expects.
             if (oxlo_recbuf_init(&tlv, OXLO_SER_FORMAT_TLV) != 0)
                 return 99;
             const int rc = oxlo_recbuf_put_id_double(&tlv, 1, 1.5, "%.1f");
             // The TLV buffer is released before returning, so the row leaves nothing allocated.
             oxlo_recbuf_release(&tlv);
             return rc;
         },
         -1},
        {"flow_info_serialize(NULL flow)",
         [&](api_objects &a) { return oxlo_flow_info_serialize(a.m, nullptr, &unused_writer, empty); }, -1},
        {"flow_tls_serialize(NULL flow)",
         [&](api_objects &a) { return oxlo_flow_tls_serialize(a.m, &unused_writer, nullptr); }, -2},
        {"flow_tls_serialize(NULL writer)",
         [](api_objects &a) { return oxlo_flow_tls_serialize(a.m, nullptr, a.flow); }, -2},
    };
    // Each row runs against the same fixture objects; the label names the row that failed.
    for (const guard_case &c : cases)
        EXPECT_EQ(c.run(o), c.expected) << c.call;
    // None of the refused writes left a trace in the record.
    uint32_t len = 0;
    // Several rows handed a.writer a null key or value with a nonzero length; the output still
    // reads {}, an empty JSON record, so none of them wrote anything.
    EXPECT_STREQ(oxlo_recbuf_output(&o.writer, &len), "{}");
}

// A call refused for want of memory says so apart from a bad argument, with
// its own code where it has one, and a call that is done says that too.
TEST_F(ApiGuards, failure_and_success_are_not_bad_arguments)
{
    // fail_allocations is cleared right after the one call, so later allocations in this test and
    // in TearDown work again.
    fail_allocations = true;
    const int without_memory = oxlo_add_trusted_issuer_dn(o.m, "CN=Example Issuer");
    fail_allocations = false;
    // Out of memory answers -2 here because this call already uses -1 for a null argument, as in
    // the table above.
    EXPECT_EQ(without_memory, -2) << "-1 is a NULL argument";
    // With memory back, the same issuer is accepted.
    EXPECT_EQ(oxlo_add_trusted_issuer_dn(o.m, "CN=Example Issuer"), 0);
    // Id 7 has an entry, so the breed and category setters return 1 and the breed reads back.
    EXPECT_EQ(oxlo_set_proto_breed(o.m, 7, OXLO_BREED_FUN), 1);
    EXPECT_EQ(oxlo_protocol_breed(o.m, 7), uint32_t(OXLO_BREED_FUN));
    EXPECT_EQ(oxlo_set_proto_category(o.m, 7, 1), 1);
    oxlo_module *fresh = oxlo_module_new(nullptr);
    ASSERT_NE(fresh, nullptr);
    // On an unfinalized module, a known knob given the value 9 gets -3 and an unknown knob -2, so
    // a caller can tell the two apart.
    EXPECT_EQ(oxlo_set_config(fresh, nullptr, "log.level", "9"), -3);
    EXPECT_EQ(oxlo_set_config(fresh, nullptr, "no.such.knob", "1"), -2);
    oxlo_module_free(fresh);
}

} // namespace
