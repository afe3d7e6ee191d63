// Option parsing and the configuration file reader.
#include "Options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Trace.h"

namespace {

// Each parse call copies its strings into storage_ and points argv_ into them, so those pointers
// stay valid only until the next parse call. Paths in files_ are removed in TearDown.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trace object is shared across tests and created only once; level 0 keeps parsing
    // messages out of the test output.
    if (!trace) trace = new Trace();
    trace->setLevel(0);  // keep the test output quiet
  }

  // Puts "vesk" in front as argv[0], as a real command line has. Adds a null pointer after the
  // last argument, so argv[argc] is null as in main.
  Options::Outcome parse(std::vector<std::string> args, Options &options) {
    args.insert(args.begin(), "vesk");
    storage_ = args;
    argv_.clear();
    // Pointers are taken only after storage_ has been assigned and is no longer resized, so
    // reallocation cannot leave them dangling.
    for (std::string &a : storage_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    return options.parse(static_cast<int>(storage_.size()), argv_.data());
  }

  std::string writeFile(const std::string &text) {
    // mkstemp replaces the trailing XXXXXX in this array with a unique name and opens the file, so
    // path holds the real name afterwards.
    char path[] = "/tmp/vesk-options-test-XXXXXX";
    int fd = mkstemp(path);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // a failure is recorded and the write still runs.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    files_.push_back(path);
    return path;
  }

  // Runs even when an expectation failed, so no temporary file written by writeFile is left
  // behind.
  void TearDown() override {
    for (auto &f : files_) unlink(f.c_str());
  }

  std::vector<std::string> storage_;
  std::vector<char *> argv_;
  std::vector<std::string> files_;
};

// An argument is either "first:count" or a lone first id with a count of 1. The count must be 1 to
// 32, and the last queue must fit in 16 bits: 65504:32 ends at 65535 and is accepted, while
// 65535:2 would reach 65536 and is refused.
TEST_F(OptionsTest, queue_argument_table) {
  struct Case {
    const char *arg;
    bool ok;
    uint32_t first, count;
  } cases[] = {
      {"5:3", true, 5, 3},      {"0:32", true, 0, 32},   {"0:1", true, 0, 1},
      // No queue, or more than 32, is refused rather than run or cut.
      {"0:0", false, 0, 0},     {"0:33", false, 0, 0},    {"0:40", false, 0, 0},
      {"7", true, 7, 1},        {"65535", true, 65535, 1}, {"65504:32", true, 65504, 32},
      {"65535:2", false, 0, 0}, {"65536", false, 0, 0},   {"-1", false, 0, 0},
      {"abc", false, 0, 0},     {"1:x", false, 0, 0},     {"1:", false, 0, 0},
      {"", false, 0, 0},        {"4294967296", false, 0, 0}, {"1:-3", false, 0, 0},
  };
  for (const Case &c : cases) {
    // A fresh Options for each case, so queueGiven set by an earlier case cannot hide a refusal.
    Options options;
    EXPECT_EQ(options.parseQueueArgument(c.arg), c.ok) << c.arg;
    if (c.ok) {
      EXPECT_EQ(options.firstQueueId, c.first) << c.arg;
      EXPECT_EQ(options.numQueues, c.count) << c.arg;
      EXPECT_TRUE(options.queueGiven);
    } else {
      EXPECT_FALSE(options.queueGiven) << c.arg;
    }
  }
}

// Per the table, values below 3 are raised to 3 and values above 120 are lowered to 120; "-4" ends
// at 120 and "-0" at 3. Any non-digit text, a leading space, or 99999999999 is refused.
TEST_F(OptionsTest, flow_update_is_forced_into_range_and_must_be_a_number) {
  struct Case {
    const char *arg;
    bool ok;
    uint16_t expected;
  } cases[] = {{"1", true, 3},     {"2", true, 3},     {"3", true, 3},    {"60", true, 60},
               {"120", true, 120}, {"121", true, 120}, {"500", true, 120}, {"-4", true, 120},
               {"-0", true, 3},    {"x", false, 0},    {"abc", false, 0}, {"", false, 0},
               {"12s", false, 0},  {" 5", false, 0},   {"-", false, 0},   {"99999999999", false, 0}};
  for (const Case &c : cases) {
    // Starts at 0 so that a success which never writes the period fails the check.
    uint16_t period = 0;
    EXPECT_EQ(Options::parseFlowUpdate(c.arg, &period), c.ok) << c.arg;
    if (c.ok) {
      EXPECT_EQ(period, c.expected) << c.arg;
    }
  }
}

// Accepted limits run from 1 to 4194304 inclusive; a suffix such as "k", zero and negatives are
// refused. The default checked below is 262144.
TEST_F(OptionsTest, flow_limit_table) {
  struct Case {
    const char *arg;
    bool ok;
    uint32_t expected;
  } cases[] = {{"1", true, 1},           {"16", true, 16},   {"262144", true, 262144},
               {"4194304", true, 4194304}, {"4194305", false, 0}, {"0", false, 0},
               {"-5", false, 0},          {"1k", false, 0},   {"", false, 0}};
  for (const Case &c : cases) {
    uint32_t limit = 0;
    EXPECT_EQ(Options::parseFlowLimit(c.arg, &limit), c.ok) << c.arg;
    if (c.ok) {
      EXPECT_EQ(limit, c.expected) << c.arg;
    }
  }
  Options o;
  EXPECT_EQ(o.flowLimit, 262144u);
  ASSERT_EQ(parse({"-q", "0", "--flow-limit", "16"}, o), Options::RUN);
  EXPECT_EQ(o.flowLimit, 16u);
  Options shortForm;
  ASSERT_EQ(parse({"-q", "0", "-F", "32"}, shortForm), Options::RUN);
  EXPECT_EQ(shortForm.flowLimit, 32u);
}

// Later options replace earlier ones for single values: --rules second.json overrides -r
// first.json. Flow endpoints from -z and --zmq-flow-endpoint accumulate in the order given. The -u
// 500 is clamped to 120.
TEST_F(OptionsTest, applies_options_in_order) {
  Options o;
  ASSERT_EQ(parse({"-q", "5:3", "-s", "-f", "-j", "-v", "-u", "500", "-z", "tcp://a:1",
                   "--zmq-flow-endpoint", "tcp://b:2", "-r", "first.json", "--rules",
                   "second.json", "-p", "tcp://c:3", "-y", "key", "--lan", "x", "--wan", "y"},
                  o),
            Options::RUN);
  EXPECT_TRUE(o.queueGiven);
  EXPECT_EQ(o.firstQueueId, 5u);
  EXPECT_EQ(o.numQueues, 3u);
  EXPECT_TRUE(o.skipConntrackReset && o.flush && o.json && o.verbose);
  EXPECT_EQ(o.flowUpdatePeriod, 120);
  EXPECT_EQ(o.flowEndpoints, (std::vector<std::string>{"tcp://a:1", "tcp://b:2"}));
  EXPECT_EQ(o.rulesPath, "second.json");
  EXPECT_EQ(o.policyEndpoint, "tcp://c:3");
  EXPECT_EQ(o.encryptionKey, "key");
}

// Help and version win wherever they appear, even after -q. The unlisted -k, -o, -O and
// --protocols fail. An empty command line still gives RUN, so -q is not required.
TEST_F(OptionsTest, outcome_table) {
  struct Case {
    std::vector<std::string> args;
    Options::Outcome outcome;
  } cases[] = {
      {{"-q", "0", "-h"}, Options::USAGE},
      {{"--help"}, Options::USAGE},
      {{"-V", "-q", "0"}, Options::VERSION},
      {{"-q", "0", "--version"}, Options::VERSION},
      {{"-H"}, Options::USAGE_PROTOCOLS},
      {{"-k", "x"}, Options::FAIL},
      {{"-o", "x"}, Options::FAIL},
      {{"-O", "x"}, Options::FAIL},
      {{"--protocols", "x"}, Options::FAIL},
      {{"-q", "70000"}, Options::FAIL},
      // Start-up errors: the firewall must not run with half its options.
      {{"--bogus", "-q", "0"}, Options::FAIL},
      {{"-q", "0", "-x"}, Options::FAIL},
      {{"-q", "0", "-r"}, Options::FAIL},
      {{"-q", "0", "--rules"}, Options::FAIL},
      {{"-q", "0", "-u", "abc"}, Options::FAIL},
      {{"-q", "0", "--flow-limit", "0"}, Options::FAIL},
      {{"-q", "0", "stray"}, Options::FAIL},
      {{"stray", "-q", "0"}, Options::FAIL},
      {{"-q", "0"}, Options::RUN},
      {{}, Options::RUN},
  };
  for (Case &c : cases) {
    Options o;
    EXPECT_EQ(parse(c.args, o), c.outcome) << ::testing::PrintToString(c.args);
  }
}

// A typo before -r must not start the firewall without its rules: the
// error names the option, on standard error.
TEST_F(OptionsTest, unrecognised_option_is_an_error_on_standard_error) {
  // Each message is searched for as a substring of the captured stderr, so text around it does not
  // matter.
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"-q", "0", "--rulse", "x.json"}, "vesk: Unrecognised option --rulse: not started"},
      {{"-q", "0", "--rulse=x.json"}, "vesk: Unrecognised option --rulse: not started"},
      {{"-q", "0", "-x"}, "vesk: Unrecognised option -x: not started"},
      {{"-f", "-q"}, "vesk: Missing value for option -q: not started"},
      {{"-q", "0", "--rules"}, "vesk: Missing value for option --rules: not started"},
      {{"-q", "0", "-u", "abc"}, "vesk: Invalid flow-update period 'abc'"},
      {{"-q", "0", "rules.json"}, "vesk: Unexpected argument 'rules.json'"},
      // Options the README does not list: an error, not the usage and 0.
      {{"-q", "0", "-k", "x"}, "vesk: Unrecognised option -k: not started"},
      {{"-o", "x", "-q", "0"}, "vesk: Unrecognised option -o: not started"},
      {{"-q", "0", "-O", "x"}, "vesk: Unrecognised option -O: not started"},
      {{"-q", "0", "--protocols=x"}, "vesk: Unrecognised option --protocols: not started"},
      {{"-q", "0:0"}, "vesk: Invalid number of queues in '0:0': expected a number from 1 to 32"},
      {{"-q", "0:40"}, "vesk: Invalid number of queues in '0:40': expected a number from 1 to 32"},
  };
  for (Case &c : cases) {
    Options o;
    // Capture must be ended by GetCapturedStderr before the next iteration starts a new one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse(c.args, o), Options::FAIL) << ::testing::PrintToString(c.args);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// Comment lines, blank lines and whitespace-only lines, indented or not, are dropped. Each
// remaining line yields an option and an optional value, split at whitespace (space or tab) or at
// '='. Surrounding quotes are removed while inner spaces stay, and trailing blanks are trimmed.
// The program name passed in becomes args[0].
TEST_F(OptionsTest, config_file_lines_become_arguments) {
  std::string path = writeFile(
      "# a comment\n"
      "\n"
      "-q 0\n"
      "--rules \"/tmp/my rules.json\"   \n"
      "-f\n"
      "--flow-update=30\n"
      "-z\ttcp://127.0.0.1:5556\n"
      "  \t--json\n"
      "   \n"
      "  # an indented comment\n");
  std::vector<std::string> args;
  ASSERT_EQ(Options::readConfigFile(path.c_str(), "vesk", args), 0);
  EXPECT_EQ(args, (std::vector<std::string>{"vesk", "-q", "0", "--rules", "/tmp/my rules.json",
                                            "-f", "--flow-update", "30", "-z",
                                            "tcp://127.0.0.1:5556", "--json"}));

  // ...and parse like the command line.
  storage_ = args;
  // Unlike parse(), nothing is prepended here, because args already begins with "vesk".
  argv_.clear();
  for (std::string &a : storage_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  Options o;
  ASSERT_EQ(o.parse(static_cast<int>(storage_.size()), argv_.data()), Options::RUN);
  EXPECT_EQ(o.rulesPath, "/tmp/my rules.json");
  EXPECT_EQ(o.flowUpdatePeriod, 30);
  EXPECT_TRUE(o.flush);
  EXPECT_TRUE(o.queueGiven);
}

// Return values: 0 for success, 1 for a refused file, and -1 for a file that cannot be opened.
TEST_F(OptionsTest, config_file_limits_and_errors) {
  std::string thirtyOne, thirtyTwo;
  for (int i = 0; i < 31; i++) thirtyOne += "-f\n";
  thirtyTwo = thirtyOne + "-f\n";
  std::vector<std::string> args;

  EXPECT_EQ(Options::readConfigFile(writeFile(thirtyOne).c_str(), "vesk", args), 0);
  // 31 option lines plus the program name make 32 entries, which is accepted; one more line
  // returns 1.
  EXPECT_EQ(args.size(), 32u);
  EXPECT_EQ(Options::readConfigFile(writeFile(thirtyTwo).c_str(), "vesk", args), 1);
  EXPECT_EQ(Options::readConfigFile("/nonexistent/vesk.conf", "vesk", args), -1);

  // Files that are not a configuration end the process with status 1.
  const std::string refused[] = {
      "# rules\n{\"policy\": {\"id\": 0}}\n",             // a rules file given alone
      "",                                                 // empty
      "# only\n\n   \n",                                 // no option
      std::string("\x7f" "ELF\x02\x01\x00-q 0\n", 11),   // binary
      "-q 0\n--rules=/tmp/" + std::string(2100, 'r') + "\n",  // a line over 2,047
  };
  // Each refused text goes into its own temporary file. The binary case is built with an explicit
  // length of 11 so its embedded zero byte is kept.
  for (const std::string &text : refused)
    EXPECT_EQ(Options::readConfigFile(writeFile(text).c_str(), "vesk", args), 1)
        << text.substr(0, 40);
  // 2,047 characters are still one line.
  EXPECT_EQ(Options::readConfigFile(
                writeFile("--rules=" + std::string(2047 - 8, 'r') + "\n").c_str(), "vesk", args),
            0);
  // "--rules=" is 8 characters, so the line is exactly 2047 long and the value 2039.
  EXPECT_EQ(args.back().size(), 2047u - 8);
}

}  // namespace
