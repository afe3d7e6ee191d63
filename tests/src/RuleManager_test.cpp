/*
 * Checks how a RuleManager reads rule lines and files and then marks flows. It covers policy, pool
 * and engine-data lines, each refused with a message naming what is wrong and the line it is on.
 * Through the C facade, a file loads only if every rule line in it is taken and it is within the
 * size limit. The return codes are 0 for loaded, -1 for an unopenable file or null manager, -2
 * when no line or not every line is taken, and -3 for an oversized file. Further tests bound and
 * escape the log, resolve policy roots, and match by MAC, then source, then destination. Most
 * tests capture stdout and search it with contains.
 */
#include "RuleManager.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "PolicyText.h"
#include "Pool.h"
#include "policy_test_util.h"
#include "vesk_rules.h"

namespace {

// A pass policy with id 1. It is never the default policy, which id 0 sets, as
// load_without_any_taken_line_is_reported shows.
const char *PASS_POLICY = R"({"policy":{"id":1,"name":"pass rule","default_marker":"pass","markers":{}}})";

// One rule line, whether parseLine takes it, and a text its log must hold. A taken line without a
// message must log no WARNING.
struct LineCase {
  const char *line;
  bool parsed;
  const char *message;  // expected in the log, or NULL
};

// Each accepted and rejected form of a rules-file line with its message.
const LineCase LINE_CASES[] = {
    {"{}", false, "Unknown rule format"},
    {"[1,2]", false, "Unknown rule format"},
    {"{\"something\":1}", false, "Unknown rule format"},
    {"{\"pool\":", false, "[JSON Error @ line 1][unexpected end of data]"},
    {"not json", false, "[JSON Error @ line 1]["},
    {R"({"pool":{"id":1,"ip":[]}})", false, "[JSON Error @ line 1][Missing 'policy' token]"},
    {R"({"pool":{"id":1,"ip":[]},"policy":{}})", false, "[Missing 'policy.id' token]"},
    {R"({"pool":{"name":"x","ip":[]},"policy":{"id":1}})", false, "[Missing 'pool.id' token]"},
    {R"({"pool":{"id":1},"policy":{"id":1}})", false,
     "[You need to specify 'pool.ip' and/or 'pool.mac' tokens]"},
    {R"({"pool":{"id":1,"ip":"10.0.0.1"},"policy":{"id":1}})", false, "[You need to specify"},
    {R"({"pool":{"id":70000,"ip":[]},"policy":{"id":1}})", false, "[Invalid 'pool.id' value]"},
    {R"({"pool":{"id":1,"ip":[]},"policy":{"id":65538}})", false, "[Invalid 'policy.id' value]"},
    {R"({"pool":{"id":-1,"ip":[]},"policy":{"id":1}})", false, "[Invalid 'pool.id' value]"},
    {R"({"pool":{"id":1,"ip":["10.0.0.0/8"]},"policy":{"id":1}})", true, nullptr},
    {R"({"pool":{"id":1,"name":"lan","mac":["00:11:22:33:44:55"]},"policy":{"id":1}})", true, nullptr},
    {R"({"policy":{"id":65538,"default_marker":"drop","markers":{}}})", false,
     "[Invalid 'policy.id' value]"},
    {R"({"policy":{"id":"3","default_marker":"drop","markers":{}}})", true, nullptr},
    {R"({"policy":{"id":"3x","default_marker":"drop","markers":{}}})", false,
     "[Invalid 'policy.id' value]"},
    {R"({"policy":{"id":"65536","default_marker":"drop","markers":{}}})", false,
     "[Invalid 'policy.id' value]"},
    {R"({"policy":{"id":3,"root":3,"default_marker":"pass","markers":{}}})", false,
     "[Loop detected 'policy.id' == 'policy.root']"},
    {R"({"policy":{"id":3,"root":70000,"default_marker":"pass","markers":{}}})", false,
     "[Invalid 'policy.root' value]"},
    {R"({"policy":{"id":3}})", false, "[Missing 'policy.default_marker' section]"},
    {R"({"policy":{"id":3,"default_marker":"pass"}})", false, "[Missing 'policy.markers' section]"},
    {R"({"policy":{"id":3,"default_marker":65538,"markers":{}}})", false,
     "[Invalid 'policy.default_marker' value]"},
    {R"({"policy":{"id":3,"default_marker":"65538","markers":{}}})", false,
     "[Invalid 'policy.default_marker' value]"},
    {R"({"policy":{"id":3,"default_marker":[],"markers":{}}})", false,
     "Unexpected type for default_marker"},
    {R"({"policy":{"id":3,"flow_risk":{"marker":2},"default_marker":1,"markers":{}}})", false,
     "[Missing 'policy.flow_risk.bitmap' token]"},
    {R"({"policy":{"id":3,"flow_risk":{"risks":5,"marker":2},"default_marker":1,"markers":{}}})",
     false, "[Invalid 'policy.flow_risk.risks' token type]"},
    {R"({"policy":{"id":3,"flow_risk":{"risks":[1]},"default_marker":1,"markers":{}}})", false,
     "[Missing 'policy.flow_risk.marker' token]"},
    {R"({"policy":{"id":3,"flow_risk":{"risks":[1],"marker":[]},"default_marker":1,"markers":{}}})",
     false, "[Invalid 'policy.flow_risk.marker' token type]"},
    {R"({"policy":{"id":3,"flow_risk":{"risks":[1],"marker":65538},"default_marker":1,"markers":{}}})",
     false, "[Invalid 'policy.flow_risk.marker' value]"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"protocols":[]}}})", true, nullptr},
    // What would read as pass, or skip a section, refuses the line: the
    // Part's warning stays, and the line names what is wrong.
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"protocols":[1]}}})", false,
     "Unexpected type for markers.protocols"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"countries":5}}})", false,
     "[Invalid 'policy.markers.countries' section type]"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":["blocked.example"]}}})",
     false, "WARNING: Unexpected type for markers.hostnames"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"blocked.example":"dorp"}}}})",
     false, "WARNING: Unexpected value dorp for policy marker: default to PASS"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"blocked.example":"pas"}}}})",
     false, "[JSON Error @ line 1][Invalid marker \"pas\": \"pass\", \"drop\" or a number expected]"},
    {R"({"policy":{"id":3,"default_marker":"dorp","markers":{}}})", false,
     "Unexpected value dorp for policy marker: default to PASS"},
    {R"({"policy":{"id":3,"flow_risk":{"risks":[1],"marker":"dorp"},"default_marker":1,"markers":{}}})",
     false, "Unexpected value dorp for policy marker"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"protocols":{"HTTP":"blok"}}}})", false,
     "Unexpected value blok for policy marker"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"blocked.example":true}}}})",
     false, "Unexpected type for hostnames key blocked.example"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":5}})", false,
     "[Invalid 'policy.markers' section type]"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":[]}})", true, nullptr},
    // A duplicate key: json-c keeps the last one without a word.
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"blocked.example":"drop","blocked.example":"pass"}}}})",
     false, "ERROR: [line 1] Duplicate key \"blocked.example\" in \"policy.markers.hostnames\""},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"b.example":"drop","\u0062.example":"pass"}}}})",
     false, "Duplicate key \"b.example\" in \"policy.markers.hostnames\""},
    {R"({"policy":{"id":3,"default_marker":"drop","default_marker":"pass","markers":{}}})", false,
     "Duplicate key \"default_marker\" in \"policy\""},
    {R"({"policy":{"id":3,"default_marker":"drop","markers":{}},"policy":{"id":4,"default_marker":"pass","markers":{}}})",
     false, "Duplicate key \"policy\" in the line"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"Blocked.Example":"drop","blocked.example.":"pass"}}}})",
     false, "[Duplicate host name \"blocked.example.\" in 'policy.markers.hostnames'"},
    {R"({"policy":{"id":3,"name":"a \"b\": c","default_marker":"pass","markers":{"hostnames":{"x.example":"drop"},"protocols":{"x.example":1}}}})",
     true, "Unknown protocol x.example"},  // one key in two objects; quotes inside a value
    // A host name that is none after the canonical form (lower case, no
    // blanks around, port or trailing dot) matches nothing: refused.
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"\ud800blocked.example":"drop"}}}})",
     false, "[Invalid host name \"\\xEF\\xBF\\xBDblocked.example\" in 'policy.markers.hostnames': not a host name]"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"blocked .example":"drop"}}}})",
     false, "[Invalid host name"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"a..example":"drop"}}}})",
     false, "[Invalid host name"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{" ":"drop"}}}})", false,
     "[Invalid host name"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"a.example/x":"drop"}}}})",
     false, "[Invalid host name"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"b\u00fccher.example":"drop"}}}})",
     false, "[Invalid host name"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"x.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":"drop"}}}})",
     false, "[Invalid host name"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"[2001:db8::1":"drop"}}}})",
     false, "[Invalid host name"},
    {R"({"policy":{"id":3,"default_marker":"pass","markers":{"hostnames":{"x.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":"drop","xn--bcher-kva.example":2,"_dmarc.example":2,"Acme.":2,".shop.example":2,"ads":2,"10.0.0.1":2,"[2001:db8::1]:443":2,"2001:db8::2":2,"Mark.Example:8080":7}}}})",
     true, nullptr},
    {R"({"blacklists":"http://127.0.0.1:9/x"})", true, "Invalid blacklists format"},
    {R"({"blacklists":[]})", true, nullptr},
    {R"({"geoip":{"asn":"/nonexistent/asn.mmdb"}})", true,
     "Skipping GeoIP information: Oxlo compiled without GeoIP support"},
    {R"({"custom_protocols":"/nonexistent/protos.txt"})", true,
     "Unable to open protocols file /nonexistent/protos.txt"},
    {R"({"category_file":"/some/dir/cats.txt"})", true, nullptr},
};

TEST(RuleManager, parses_each_line_form_with_its_message) {
  for (const LineCase &c : LINE_CASES) {
    RuleManager rm(nullptr, 16, 16);
    testing::internal::CaptureStdout();
    bool parsed = rm.parseLine(c.line, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(parsed, c.parsed) << c.line << "\n" << out;
    // A taken line may still log a message, such as an unknown protocol or an engine file that
    // cannot be used; only taken lines without one are held to no WARNING.
    if (c.message) {
      EXPECT_TRUE(contains(out, c.message)) << c.line << "\n" << out;
    } else if (c.parsed) {
      EXPECT_FALSE(contains(out, "WARNING")) << c.line << "\n" << out;
    }
  }
}

TEST(RuleManager, unreadable_rules_file_fails_visibly) {
  RuleManager rm(nullptr, 16, 16);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(rm.loadRules("/nonexistent/rules.json"));
  std::string out = testing::internal::GetCapturedStdout();
  // The bracket starts with the errno: 2 is ENOENT, a file not found.
  EXPECT_TRUE(contains(out, "ERROR: Unable to open file /nonexistent/rules.json [2/")) << out;
  EXPECT_FALSE(rm.fileWasRead());

  // What is not a regular file after its links is refused without being
  // read: a device that never ends, a fifo whose open would block without a
  // writer, a directory, a socket; each refused at once.
  char dir[] = "/tmp/vesk-rules-kinds-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  // A Unix socket bound to dir/sock leaves a socket file there; snprintf keeps the path within
  // sun_path.
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un sun {};
  sun.sun_family = AF_UNIX;
  snprintf(sun.sun_path, sizeof(sun.sun_path), "%s/sock", dir);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&sun), sizeof(sun)), 0);
  // A link to /dev/zero checks that the file kind is judged after the link is followed.
  ASSERT_EQ(symlink("/dev/zero", (d + "/zero-link").c_str()), 0);
  // /tmp is the directory case; each path must fail and leave fileWasRead false.
  for (const std::string &path : {std::string("/dev/zero"), d + "/zero-link", d + "/fifo",
                                  d + "/sock", std::string("/tmp")}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(rm.loadRules(path.c_str())) << path;
    out = testing::internal::GetCapturedStdout();
    // A socket cannot even be opened; the rest are refused once open.
    EXPECT_TRUE(contains(out, "ERROR: Rules file " + path + " refused: not a regular file") ||
                contains(out, "ERROR: Unable to open file " + path + " ["))
        << out;
    EXPECT_FALSE(rm.fileWasRead()) << path;
  }
  close(sock);
  // The fifo, socket file and link are removed first, since rmdir only removes an empty directory.
  for (const char *name : {"/fifo", "/sock", "/zero-link"}) unlink((d + name).c_str());
  rmdir(dir);

  // The C facade gives -1 for a file it cannot open and for a null manager, and
  // rule_manager_destroy accepts null.
  vesk_rule_manager *m = rule_manager_create(nullptr, 16, 16);
  ASSERT_NE(m, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(rule_manager_load_rules(m, "/nonexistent/rules.json"), -1);
  EXPECT_EQ(rule_manager_load_rules(nullptr, "/tmp/x"), -1);
  testing::internal::GetCapturedStdout();
  rule_manager_destroy(m);
  rule_manager_destroy(nullptr);
}

// A file that yields no rule line must not replace the rules in force: the
// facade tells it apart from a file that loaded.
TEST(RuleManager, load_without_any_taken_line_is_reported) {
  // Built with sizeof minus one, so the zero bytes inside stay in the text and only the literal's
  // final terminator is dropped.
  static const char kBinary[] = "\x7f" "ELF\x02\x01\x00\x00\n\xff\xfe{\x00}";
  struct Case {
    const char *name;
    std::string text;
    int rc;
  };
  // Each file here gives -2. Four yield no taken line at all, and the last has a taken line beside
  // refused ones. has_default_policy stays 0 in all of them, since PASS_POLICY is not id 0.
  const Case cases[] = {
      {"empty", "", -2},
      {"comments and blank lines", "# a\n\n# b\n", -2},
      {"only refused lines", "{}\n[1]\nnot json\n", -2},
      {"binary", std::string(kBinary, sizeof(kBinary) - 1), -2},
      {"one good line among bad ones", std::string("{}\n") + PASS_POLICY + "\n", -2},
  };
  for (const Case &c : cases) {
    vesk_rule_manager *m = rule_manager_create(nullptr, 16, 16);
    RulesFile f(c.text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rule_manager_load_rules(m, f.path.c_str()), c.rc) << c.name;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rule_manager_has_default_policy(m), 0) << c.name;
    rule_manager_destroy(m);
  }
  vesk_rule_manager *m = rule_manager_create(nullptr, 16, 16);
  // A single policy with id 0 loads with 0 and sets the default policy; a null manager reports
  // none.
  RulesFile f(R"({"policy":{"id":0,"default_marker":"drop","markers":{}}})");
  testing::internal::CaptureStdout();
  EXPECT_EQ(rule_manager_load_rules(m, f.path.c_str()), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rule_manager_has_default_policy(m), 1);
  EXPECT_EQ(rule_manager_has_default_policy(nullptr), 0);
  rule_manager_destroy(m);
}

// A file with any line that cannot be taken is refused whole: a file caught
// half-written (a complete pass line and a cut second line) must not replace
// the rules in force with its first line. So is a file past the size limit.
TEST(RuleManager, load_with_a_line_not_taken_is_refused_whole) {
  // Two complete policy lines, id 0 passing and id 5 dropping, from which each case below builds
  // its file.
  const std::string pass = R"({"policy":{"id":0,"name":"open","default_marker":"pass","markers":{}}})";
  const std::string drop = R"({"policy":{"id":5,"name":"drop","default_marker":"drop","markers":{}}})";
  struct Case {
    const char *name;
    std::string text;
    int rc;
    const char *message;
  };
  // The exact-limit case totals pass.size() + 2 for "\n#", plus kMaxFileBytes - pass.size() - 3
  // x's, plus 1 for the last newline, which equals kMaxFileBytes and loads. The too-large case
  // puts a full kMaxFileBytes of x's after the pass line and returns -3. Every other refusal
  // returns -2 and names its line or cause.
  const Case cases[] = {
      {"complete lines", pass + "\n" + drop + "\n", 0, nullptr},
      {"a cut second line", pass + "\n" + R"({"pool":{"id":1,"ip":["10.77.0)", -2,
       "[JSON Error @ line 2]"},
      {"a duplicate policy id", pass + "\n" + pass + "\n", -2, "Skipping duplicate policy [id: 0]"},
      {"a pool of a policy that is not there",
       pass + "\n" + R"({"pool":{"id":1,"ip":["10.0.0.9"]},"policy":{"id":7}})", -2,
       "unable to find policy [id: 7]"},
      {"an unknown key", pass + "\n" +
           R"({"policy":{"id":5,"default_marker":"pass","markers":{"hosts":{"a.b":"drop"}}}})", -2,
       "[line 2] Unknown key \"hosts\" in \"policy.markers\""},
      {"too large", pass + "\n#" + std::string(RuleManager::kMaxFileBytes, 'x') + "\n", -3,
       "more than the limit of 4194304 bytes"},
      {"exactly the limit",
       pass + "\n#" + std::string(RuleManager::kMaxFileBytes - pass.size() - 3, 'x') + "\n", 0,
       nullptr},
  };
  for (const Case &c : cases) {
    vesk_rule_manager *m = rule_manager_create(nullptr, 16, 16);
    RulesFile f(c.text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rule_manager_load_rules(m, f.path.c_str()), c.rc) << c.name;
    std::string out = testing::internal::GetCapturedStdout();
    if (c.message) {
      // Only the first 2000 characters of the log go into a failure message.
      EXPECT_TRUE(contains(out, c.message)) << c.name << ": " << out.substr(0, 2000);
    }
    rule_manager_destroy(m);
  }
}

// Every object of a line holds only the keys its kind of line reads; a key
// it does not know is reported with the line number and the line not taken.
TEST(RuleManager, unknown_keys_are_reported_with_their_line) {
  struct Case {
    const char *line;
    const char *message;  // NULL: the line is taken
  } cases[] = {
      {R"({"policy":{"id":3,"root":4,"name":"n","flow_risk":{"risks":[1],"marker":2},"default_marker":1,"markers":{"categories":{},"protocols":{},"hostnames":{},"countries":{},"continents":{},"asn":{}}}})",
       nullptr},
      {R"({"pool":{"id":1,"name":"n","mac":[],"ip":[]},"policy":{"id":3}})", nullptr},
      {R"({"geoip":{"asn":"/x","city":"/y"}})", nullptr},
      {R"({"policy":{"id":3,"default_marker":1,"markers":{}},"comment":"x"})",
       "Unknown key \"comment\" in the line"},
      {R"({"policy":{"id":3,"default":1,"default_marker":1,"markers":{}}})",
       "Unknown key \"default\" in \"policy\""},
      {R"({"policy":{"id":3,"flow_risk":{"risks":[1],"marker":2,"bits":1},"default_marker":1,"markers":{}}})",
       "Unknown key \"bits\" in \"policy.flow_risk\""},
      {R"({"policy":{"id":3,"default_marker":1,"markers":{"protocol":{"HTTP":"drop"}}}})",
       "Unknown key \"protocol\" in \"policy.markers\""},
      {R"({"pool":{"id":1,"ips":["10.0.0.1"],"mac":[]},"policy":{"id":3}})",
       "Unknown key \"ips\" in \"pool\""},
      {R"({"pool":{"id":1,"ip":[]},"policy":{"id":3,"name":"x"}})",
       "Unknown key \"name\" in \"policy\""},
      {R"({"geoip":{"asn":"/x","country":"/y"}})", "Unknown key \"country\" in \"geoip\""},
      {R"({"blacklists":[],"whitelists":[]})", "Unknown key \"whitelists\" in the line"},
  };
  for (const Case &c : cases) {
    RuleManager rm(nullptr, 16, 16);
    testing::internal::CaptureStdout();
    // Number 7 makes sure the reported line is the one passed in, not a count of its own.
    bool taken = rm.parseLine(c.line, 7);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(taken, c.message == nullptr) << c.line << "\n" << out;
    if (c.message) {
      EXPECT_TRUE(contains(out, std::string("ERROR: [line 7] ") + c.message)) << out;
    }
  }
}

// A long file of bad lines costs a bounded log; quoted text is escaped and
// cut, so a line with terminal escapes or newlines stays one log line.
TEST(RuleManager, log_of_a_load_is_bounded_and_escaped) {
  RuleManager rm(nullptr, 16, 16);
  // The first line holds an ESC byte, a JSON-escaped newline and 1000 a's. Then come 5000 "{}"
  // lines and the pass policy: 5002 lines, only the last taken.
  std::string text = "{\"x\": \"\x1b[31m\\u000aforged\", \"pad\": \"" + std::string(1000, 'a') + "\"}\n";
  for (int i = 0; i < 5000; i++) text += "{}\n";
  text += PASS_POLICY;
  bool hasDefault;
  std::string out = loadText(rm, text, &hasDefault);
  EXPECT_EQ(rm.acceptedLines(), 1u);
  // Fewer than 400 output lines for 5002 rule lines: past a bound the log says "Further lines of"
  // and gives the totals instead.
  size_t lines = std::count(out.begin(), out.end(), '\n');
  EXPECT_LT(lines, 400u) << "5002 rule lines";
  EXPECT_TRUE(contains(out, "Further lines of ")) << out.substr(0, 2000);
  EXPECT_TRUE(contains(out, "5002 rule lines, 1 taken"));
  EXPECT_TRUE(contains(out, "[line 1] Loading {\"x\": \"\\x1B[31m\\x5Cu000aforged")) << out.substr(0, 600);
  EXPECT_FALSE(contains(out, "\x1b"));
  // No run of 300 a's survives: the quoted line is cut well short of its 1000.
  EXPECT_FALSE(contains(out, std::string(300, 'a')));
}

// A file an editor wrote (CRLF ends, blank lines of blanks and tabs,
// indented comments) loads the rules of its plain twin, line for line.
TEST(RuleManager, editor_written_file_loads_like_the_plain_file) {
  // The same rules as a plain file and as its editor-written twin. Both must load with 0 and no
  // WARNING, and give one verdict string.
  const std::string plain = readmeExample(), edited = editorWritten(plain);
  std::string verdicts[2];
  for (int i = 0; i < 2; i++) {
    vesk_rule_manager *m = rule_manager_create(nullptr, 16, 16);
    RulesFile f(i == 0 ? plain : edited);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rule_manager_load_rules(m, f.path.c_str()), 0) << (i ? "edited" : "plain");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(contains(out, "WARNING")) << out;
    EXPECT_FALSE(contains(out, "\\x0D")) << "the CR is not part of the echoed line: " << out;
    verdicts[i] = exampleVerdicts(m);
    rule_manager_destroy(m);
  }
  // Each pair is address=marker as exampleVerdicts writes it: two addresses of each family marked
  // 2 and two marked 1.
  EXPECT_EQ(verdicts[0], "192.0.2.10=2 2001:db8::10=2 192.0.2.11=1 2001:db8::11=1 ");
  EXPECT_EQ(verdicts[1], verdicts[0]);

  // One rule: line numbers still count every line, blank or not.
  RuleManager rm(nullptr, 16, 16);
  std::string out = loadText(rm, "  \r\n\t# c\r\n" + std::string(PASS_POLICY) + "\r\n{}\r\n");
  EXPECT_TRUE(contains(out, "[line 3] Loading {\"policy\"")) << out;
  EXPECT_TRUE(contains(out, "WARNING: Invalid parsing of line 4")) << out;
  EXPECT_EQ(rm.acceptedLines(), 1u);

  // rules_line_kind sorts a line as empty, comment or rule. For a rule it also gives the start and
  // length with surrounding blanks and CRs cut off. "#" starts a comment only as the first
  // non-blank character, so "x # y" is a whole rule and a "#" inside a JSON string stays.
  struct {
    const char *line;
    int kind;
    const char *rule;
  } kinds[] = {
      {"", RULES_LINE_EMPTY, nullptr},       {" \t \r", RULES_LINE_EMPTY, nullptr},
      {"\r", RULES_LINE_EMPTY, nullptr},     {"# x", RULES_LINE_COMMENT, nullptr},
      {" \t# x\r", RULES_LINE_COMMENT, nullptr}, {" {} \r", RULES_LINE_RULE, "{}"},
      {"{\"a\": \"# b\"}\r\r", RULES_LINE_RULE, "{\"a\": \"# b\"}"},
      {"x # y", RULES_LINE_RULE, "x # y"},
  };
  for (const auto &k : kinds) {
    // Set to 99 so that a result left unset would show; they are checked only for rule lines.
    size_t start = 99, length = 99;
    EXPECT_EQ(rules_line_kind(k.line, strlen(k.line), &start, &length), k.kind) << k.line;
    if (k.rule) {
      EXPECT_EQ(std::string(k.line + start, length), k.rule);
    }
  }
}

TEST(RuleManager, skips_comments_and_empty_lines_and_counts_lines_from_one) {
  RuleManager rm(nullptr, 16, 16);
  bool hasDefault;
  // Loaded through loadText, the good lines stay in the manager beside the refused "{}". The
  // policies are id 1 and the default id 0 from the last line.
  std::string out = loadText(rm,
                             "# comment\n"
                             "\n" +
                                 std::string(PASS_POLICY) +
                                 "\n"
                                 "{}\n"
                                 "{\"policy\":{\"id\":0,\"default_marker\":\"drop\",\"markers\":{}}}",
                             &hasDefault);
  EXPECT_TRUE(rm.fileWasRead());
  EXPECT_TRUE(hasDefault);  // last line without '\n' still loads
  EXPECT_TRUE(contains(out, "[line 3] Loading {\"policy\"")) << out;
  EXPECT_TRUE(contains(out, "WARNING: Invalid parsing of line 4")) << out;
  EXPECT_FALSE(contains(out, "line 1]"));
  EXPECT_EQ(rm.getPolicies().size(), 2u);
}

TEST(RuleManager, builtin_default_policy_loads_without_warnings_and_passes) {
  vesk_rule_manager *m = rule_manager_create(nullptr, 16, 16);
  // The pool line comes before the policy it names and has no addresses or MACs. The file still
  // loads with no WARNING or ERROR.
  RulesFile f(std::string(R"({"pool":{"id":1,"name":"empty pool","ip":[],"mac":[]},"policy":{"id":1}})") +
              "\n" + PASS_POLICY + "\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(rule_manager_load_rules(m, f.path.c_str()), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(contains(out, "WARNING")) << out;
  EXPECT_FALSE(contains(out, "ERROR")) << out;
  Addr a = addr("10.0.0.1"), b = addr("10.0.0.2");
  uint8_t mac[6] = {0};
  oxlo_classification c{};
  c.app = 7;
  // Neither address is in a pool and no id 0 policy exists, so the flow gets 1.
  EXPECT_EQ(rule_manager_match_flow(m, mac, mac, a.data(), b.data(), nullptr, c), 1);
  rule_manager_destroy(m);
}

TEST(RuleManager, duplicates_and_limits) {
  RuleManager rm(nullptr, 16, 16);
  // Two policies share id 3, and 17 pools plus a second pool id 1 follow. The second policy 3 is
  // skipped, keeping the name "first". Pool 17 finds the count of 16 reached, and the last pool
  // repeats id 1, leaving 16 pools.
  std::string text =
      R"({"policy":{"id":3,"name":"first","default_marker":"pass","markers":{}}})"
      "\n"
      R"({"policy":{"id":3,"name":"second","default_marker":"drop","markers":{}}})"
      "\n";
  for (int i = 1; i <= 17; i++)
    text += "{\"pool\":{\"id\":" + std::to_string(i) + ",\"ip\":[]},\"policy\":{\"id\":3}}\n";
  text += R"({"pool":{"id":1,"ip":[]},"policy":{"id":3}})";
  std::string out = loadText(rm, text);
  EXPECT_TRUE(contains(out, "Skipping duplicate policy [id: 3]")) << out;
  EXPECT_EQ(rm.getPolicies().at(3)->getName(), "\"first\"");
  EXPECT_TRUE(contains(out, "Skipping pool id 17: too many pools (16) defined")) << out;
  EXPECT_TRUE(contains(out, "Skipping duplicate pool [id: 1]")) << out;
  EXPECT_EQ(rm.getPools().size(), 16u);

  // The second constructor argument bounds the policy count: with 1, the second policy is refused
  // with "too many policies (1)".
  RuleManager small(nullptr, 1, 16);
  out = loadText(small, R"({"policy":{"id":1,"default_marker":1,"markers":{}}})"
                        "\n"
                        R"({"policy":{"id":2,"default_marker":1,"markers":{}}})");
  EXPECT_TRUE(contains(out, "Skipping policy id 2: too many policies (1) defined")) << out;
}

TEST(RuleManager, resolve_drops_missing_roots_loops_and_their_pools) {
  RuleManager rm(nullptr, 16, 16);
  // Policies 4 and 5 root each other, so 4 is skipped for the loop and 5 then loses its root 4.
  // Policy 6 roots the absent 9, and 7 roots 8, which stays. Pool 1 of policy 4 goes with it,
  // leaving pool 2 of policy 7.
  std::string out = loadText(rm,
                             R"({"policy":{"id":4,"name":"a","root":5,"default_marker":2,"markers":{}}})"
                             "\n"
                             R"({"policy":{"id":5,"name":"b","root":4,"default_marker":2,"markers":{}}})"
                             "\n"
                             R"({"policy":{"id":6,"root":9,"default_marker":2,"markers":{}}})"
                             "\n"
                             R"({"policy":{"id":7,"root":8,"default_marker":2,"markers":{}}})"
                             "\n"
                             R"({"policy":{"id":8,"default_marker":2,"markers":{}}})"
                             "\n"
                             R"({"pool":{"id":1,"name":"p4","ip":["10.4.0.0/16"]},"policy":{"id":4}})"
                             "\n"
                             R"({"pool":{"id":2,"ip":["10.7.0.0/16"]},"policy":{"id":7}})");
  EXPECT_TRUE(contains(out, "Skipping policy [id: 4][name: \"a\"]: circular depedency on [id: 5][name: \"b\"]")) << out;
  EXPECT_TRUE(contains(out, "Skipping policy [id: 5][name: \"b\"]: unable to find root policy [id: 4]")) << out;
  EXPECT_TRUE(contains(out, "Skipping policy [id: 6][name: ]: unable to find root policy [id: 9]")) << out;
  EXPECT_TRUE(contains(out, "Skipping pool [id: 1][name: \"p4\"]: unable to find policy [id: 4]")) << out;
  // Only policies 7 and 8 remain, with 7 keeping 8 as its root, and no id 0 policy.
  ASSERT_EQ(rm.getPolicies().size(), 2u);
  EXPECT_EQ(rm.getPolicies().at(7)->getRoot(), rm.getPolicies().at(8));
  EXPECT_EQ(rm.getPools().size(), 1u);
  EXPECT_EQ(rm.getDefaultPolicy(), nullptr);
  // No default policy: a flow no pool covers passes.
  Addr a = addr("10.4.0.1"), b = addr("8.8.8.8"), c = addr("10.7.0.1");
  EXPECT_EQ(rm.matchFlow(nullptr, nullptr, a.data(), b.data(), facts(0, 7)), 1);
  EXPECT_EQ(rm.matchFlow(nullptr, nullptr, c.data(), b.data(), facts(0, 7)), 2);
}

// Pools resolved per flow: MAC first, then source, then destination address.
TEST(RuleManager, resolves_policy_per_flow) {
  RuleManager rm(nullptr, 16, 16);
  // Policies 0 to 5 have default markers 10 to 15, so each marker returned names the policy that
  // decided. Policy 0 is the default.
  std::string out = loadText(rm,
      R"({"policy":{"id":0,"default_marker":10,"markers":{}}})" "\n"
      R"({"policy":{"id":1,"default_marker":11,"markers":{}}})" "\n"
      R"({"policy":{"id":2,"default_marker":12,"markers":{}}})" "\n"
      R"({"policy":{"id":3,"default_marker":13,"markers":{}}})" "\n"
      R"({"policy":{"id":4,"default_marker":14,"markers":{}}})" "\n"
      R"({"policy":{"id":5,"default_marker":15,"markers":{}}})" "\n"
      R"({"pool":{"id":1,"ip":["10.0.0.0/8"]},"policy":{"id":1}})" "\n"
      R"({"pool":{"id":2,"ip":["10.1.0.0/16","2001:db8::/32"]},"policy":{"id":2}})" "\n"
      R"({"pool":{"id":3,"ip":["fe80::/10"]},"policy":{"id":3}})" "\n"
      R"({"pool":{"id":4,"mac":["aa:bb:cc:dd:ee:01","not-a-mac","00:11:22:33:44"]},"policy":{"id":4}})" "\n"
      R"({"pool":{"id":5,"mac":["AA:BB:CC:DD:EE:01"]},"policy":{"id":5}})");
  EXPECT_TRUE(contains(out, "WARNING: Invalid MAC format not-a-mac: skipping")) << out;
  EXPECT_TRUE(contains(out, "WARNING: Invalid MAC format 00:11:22:33:44: skipping")) << out;

  struct {
    const char *src, *dst;
    const uint8_t *srcMac;
    bool ipv6;
    uint16_t marker;
  } cases[] = {
      {"10.2.3.4", "8.8.8.8", nullptr, false, 11},   // /8 by source
      {"8.8.8.8", "10.1.3.4", nullptr, false, 12},   // longest prefix, by destination
      {"8.8.8.8", "9.9.9.9", nullptr, false, 10},    // default policy
      {"2001:db8::5", "2001:4860::1", nullptr, true, 12},
      {"fe80::1", "ff02::1", nullptr, true, 13},     // fe80::/10 stays IPv6
      {"febf::1", "ff02::1", nullptr, true, 13},
      {"fec0::1", "ff02::1", nullptr, true, 10},
      {"254.128.0.5", "8.8.8.8", nullptr, false, 10}, // not an IPv4 /10 either
  };
  for (auto &c : cases) {
    Addr s = addr(c.src), d = addr(c.dst);
    // All-zero MACs on both sides, so only the addresses can decide.
    uint8_t zero[6] = {0};
    EXPECT_EQ(rm.matchFlow(zero, zero, s.data(), d.data(), facts(0, 7, 0, nullptr, 0, c.ipv6)), c.marker)
        << c.src << " -> " << c.dst;
  }

  // MAC map first; the later pool decides a MAC listed twice.
  uint8_t known[6] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x01}, other[6] = {1, 2, 3, 4, 5, 6};
  Addr s = addr("10.2.3.4"), d = addr("8.8.8.8");
  EXPECT_EQ(rm.matchFlow(known, other, s.data(), d.data(), facts(0, 7)), 15);
  EXPECT_EQ(rm.matchFlow(other, known, s.data(), d.data(), facts(0, 7)), 15);
  EXPECT_EQ(rm.matchFlow(other, other, s.data(), d.data(), facts(0, 7)), 11);
}

TEST(RuleManager, engine_data_is_recorded_for_the_next_module_not_loaded_live) {
  char dir[] = "/tmp/vesk-engine-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Only the protocols file is written; the category file is never created, yet its line loads,
  // since its path is recorded rather than read.
  std::string protos = std::string(dir) + "/protos.txt", cats = std::string(dir) + "/my_cats.txt";
  FILE *f = fopen(protos.c_str(), "w");
  fputs("tcp:8123@MyProto\n", f);
  fclose(f);
  vesk_rule_manager *m = rule_manager_create(nullptr, 16, 16);
  RulesFile rules("{\"custom_protocols\":\"" + protos + "\"}\n{\"category_file\":\"" + cats + "\"}\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(rule_manager_load_rules(m, rules.path.c_str()), 0);
  testing::internal::GetCapturedStdout();
  // Both paths come back as given. The category tag is the file name without its directory, and an
  // index past the count gives null.
  EXPECT_STREQ(rule_manager_custom_protocols_path(m), protos.c_str());
  ASSERT_EQ(rule_manager_category_file_count(m), 1u);
  EXPECT_STREQ(rule_manager_category_file_path(m, 0), cats.c_str());
  EXPECT_STREQ(rule_manager_category_file_tag(m, 0), "my_cats.txt");
  EXPECT_EQ(rule_manager_category_file_path(m, 1), nullptr);
  rule_manager_destroy(m);
  // A null manager gives a null path and a count of 0.
  EXPECT_EQ(rule_manager_custom_protocols_path(nullptr), nullptr);
  EXPECT_EQ(rule_manager_category_file_count(nullptr), 0u);
  unlink(protos.c_str());
  rmdir(dir);
}

TEST(PolicyText, mac_country_continent_and_address_texts) {
  uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The six MAC bytes are packed with the first byte lowest, so 00:11:22:33:44:55 becomes
  // 0x554433221100. parseMacKey reads hex digits in either case.
  EXPECT_EQ(macKey(mac), 0x554433221100ULL);
  EXPECT_EQ(parseMacKey("00:11:22:33:44:55"), 0x554433221100ULL);
  EXPECT_EQ(parseMacKey("aa:BB:cc:dd:ee:ff"), 0xffeeddccbbaaULL);
  // Wrong length, stray characters, a sign or dashes instead of colons all give 0, as does the
  // all-zero MAC on the next line.
  for (const char *bad : {"", "00:11:22:33:44", "00:11:22:33:44:55:66", "0:11:22:33:44:55x",
                          "+0:11:22:33:44:55", "zz:11:22:33:44:55", "00-11-22-33-44-55"})
    EXPECT_EQ(parseMacKey(bad), 0u) << bad;
  EXPECT_EQ(parseMacKey("00:00:00:00:00:00"), 0u);

  // The first letter times 256 plus the second. A lone "I" has 0 for the second letter, and three
  // letters give 0.
  EXPECT_EQ(countryKey("IT"), 'I' * 256 + 'T');
  EXPECT_EQ(countryKey("I"), 'I' * 256);
  EXPECT_EQ(countryKey("ITA"), 0);
  struct {
    const char *text;
    uint8_t id;
  } continents[] = {{"AF", 1}, {"AS", 2}, {"EU", 3}, {"NA", 4}, {"SA", 5}, {"OC", 0},
                    {"af", 1}, {"AN", 3}, {"", 0}};
  // Case does not matter, so "af" matches "AF". "OC" and "" give 0, and "AN" gives the same id as
  // "EU".
  for (auto &c : continents) EXPECT_EQ(continentId(c.text), c.id) << c.text;

  char buf[64];
  // The address is a host-order number: 0xC0, 0xA8, 0x01, 0x07 print as 192.168.1.7.
  EXPECT_STREQ(ipv4Text(0xC0A80107, buf, sizeof(buf)), "192.168.1.7");
  Addr a = addr("2001:db8::1");
  EXPECT_STREQ(ipv6Text(a.data(), buf, sizeof(buf)), "2001:db8::1");
  // A buffer of 4 bytes cannot hold the text, and the result is an empty string.
  EXPECT_STREQ(ipv6Text(a.data(), buf, 4), "");
}

}  // namespace
