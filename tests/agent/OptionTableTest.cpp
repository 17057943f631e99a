// The option table is the one source of the parser, the start values, the
// checks and the usage text: these tests walk it and hold each use against
// the others, so a row changed for one use cannot silently disagree with
// the rest.

#include "agent/OptionTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/Globals.h"
#include "probes/Probes.h"
#include "tests/agent/UsageText.h"

namespace {

KVectorSafe<KString> arguments(const std::vector<const char*>& values) {
  KVectorSafe<KString> result(10);
  for (const char* v : values) {
    result.add(KString(v));
  }
  return result;
}

// The option entries of the usage text: the lines between the column header
// and the blank line after them, then (with noEffectHere) those between the
// lines that head the options without effect here and the next blank line.
std::vector<std::string> usageEntries(bool noEffectHere = false) {
  std::vector<std::string> all = textLines(printedUsage());
  std::vector<std::string> entries;
  size_t i = 0;
  while (i < all.size() && all[i].compare(0, 6, "------") != 0) i++;
  for (i++; i < all.size() && !all[i].empty(); i++) {
    if (!noEffectHere) entries.push_back(all[i]);
  }
  for (const char* line : usageNoEffectHead()) {
    EXPECT_LT(i, all.size());
    if (i < all.size()) {
      EXPECT_EQ(all[i++], line);
    }
  }
  for (; i < all.size() && !all[i].empty(); i++) {
    if (noEffectHere) entries.push_back(all[i]);
  }
  return entries;
}

// The option text an entry line starts with ("" on a description line): a
// short one padded into the first 19 columns, a long one alone.
std::string entryOption(const std::string& line) {
  if (line.empty() || line[0] == ' ') return "";
  if (line.size() > 19 && line[18] == ' ') return line.substr(0, line.find_last_not_of(' ', 18) + 1);
  return line;
}

bool isKeyword(const std::string& item) {
  for (const OptionRow& row : optionTable()) {
    if (item == row.myKeyword) return true;
  }
  return false;
}

std::string fieldText(const Options& o, const OptionField& field) {
  switch (field.myType) {
    case OptionField::FLAG:
      return o.*field.myFlag ? "on" : "off";
    case OptionField::INT:
      return std::to_string(o.*field.myInt);
    case OptionField::WIDE:
      return std::to_string(o.*field.myWide);
    case OptionField::TEXT:
      return o.*field.myText == nullptr ? "null" : std::string("'") + o.*field.myText + "'";
    case OptionField::LIST: {
      std::string text = "[";
      const KVectorSafe<KString>& list = o.*field.myList;
      for (int i = 0; i < list.size(); i++) text += std::string(i == 0 ? "" : " ") + list.get(i).c_str();
      return text + "]";
    }
    case OptionField::NONE:
      break;
  }
  return "";
}

// Every field any row writes, by the first row that writes it, plus the
// telemetry status bits: two option sets with the same picture mean the same.
std::map<std::string, std::string> picture(const Options& o) {
  std::map<std::string, std::string> result;
  for (const OptionRow& row : optionTable()) {
    for (const OptionStore& store : row.myStores) {
      if (store.myField.myType != OptionField::NONE) {
        result.emplace(std::string(row.myKeyword) + "#" + std::to_string(&store - row.myStores),
                       fieldText(o, store.myField));
      }
    }
  }
  result["status"] = std::to_string(ourStatus.load());
  return result;
}

struct StartUp {
  std::unique_ptr<Options> options;
  bool ok;
  std::string out;  // standard output and standard error, in that order
};

// The start-up step on fresh options, as Agent_OnLoad runs it.
StartUp startUp(const std::string& text, const std::vector<const char*>& vmArguments = {"java"}) {
  ourStatus = INITIAL_STATUS;
  StartUp run;
  run.options.reset(new Options(arguments(vmArguments)));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run.ok = parseAgentOptions(*run.options, text.c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  run.out = testing::internal::GetCapturedStdout() + err;
  return run;
}

// The refusal of a value its row's check does not take, for the reason
// given; a number below the range with the row's own text for it, where it
// has one.
std::string refusal(const OptionRow& row, const std::string& item, const std::string& reason,
                    bool belowMinimum = false) {
  const char* head = belowMinimum && row.myCheck.myBelowMinimum != nullptr ? row.myCheck.myBelowMinimum
                                                                          : row.myCheck.myMessage;
  return "Cannot start: invalid option: " + std::string(head) + ": " + item + ": " + reason + "; '" +
         row.name().c_str() + "' takes " + row.accepted().c_str() + "\n";
}

bool takesText(const OptionRow& row) {
  return row.myKind == OptionKind::TEXT || row.myKind == OptionKind::QUOTED_TEXT || row.myKind == OptionKind::PROBE;
}

std::string refusal(const std::string& message) {
  return "Cannot start: invalid option: " + message + "\n";
}

class OptionTableTest : public testing::Test {
 protected:
  void SetUp() override { ourIsIBM = ourIsJRockit = false; }
  void TearDown() override {
    ourIsIBM = ourIsJRockit = false;
    ourStatus = INITIAL_STATUS;
  }
};

// A value for each placeholder the usage text shows.
const std::map<std::string, std::string> kSampleValues = {
    {"<value>", "8849"},        {"<ip>:<port>", "127.0.0.1:8849"}, {"<custom dir>", "/tmp/snapshots"},
    {"<ms>", "250"},            {"<N>", "3"},                      {"<B>", "4096"},
    {"<percent>", "75"},        {"<seconds>", "60"},               {"<full qualified class name>", "com.x.Probe"},
    {"<classpath>", "/probes"}, {"<dir>", "/tmp"},                 {"<name>", "Session"},
    {"<switch>", "filters"},    {"<port>", "8850"},                {"<path>", "/opt/ui"},
    {"<file>", CVP_SOURCE_DIR "/tests/agent/fixtures/sample.filters"},  // read at start-up: must exist
};

// What an option needs beside it to be taken at all (the final checks).
const std::map<std::string, std::string> kNeededBeside = {
    {"filters=<file>", "tracing"},
    {"walltimespec=<file>", "sampling"},
};

// Every option the agent takes is in the usage text, in either group: given
// as the usage shows it, it is taken without a word and changes something
// of the options; "help", which prints the text and refuses start-up, and
// "builtinprobes=all", in effect from the start, excepted.
TEST_F(OptionTableTest, EveryOptionTheUsageListsIsTakenAndHasAnEffect) {
  int listed = 0;
  for (bool noEffectHere : {false, true}) {
    const std::vector<std::string> entries = usageEntries(noEffectHere);
    ASSERT_FALSE(entries.empty());
    for (const std::string& line : entries) {
      const std::string option = entryOption(line);
      if (option.empty()) continue;
      listed++;
      SCOPED_TRACE(option);
      if (option == "help") continue;
      std::string item = option;
      const size_t placeholder = option.find('<');
      if (placeholder != std::string::npos) {
        auto sample = kSampleValues.find(option.substr(placeholder));
        ASSERT_NE(sample, kSampleValues.end()) << "no sample value for this placeholder";
        item = option.substr(0, placeholder) + sample->second;
      }
      auto beside = kNeededBeside.find(option);
      const std::string context = beside == kNeededBeside.end() ? "" : beside->second;
      StartUp given = startUp(context.empty() ? item : context + "," + item);
      EXPECT_TRUE(given.ok);
      EXPECT_EQ(given.out, "");
      if (option != "builtinprobes=all") {
        EXPECT_NE(picture(*given.options), picture(*startUp(context).options)) << item << " changed nothing";
      }
    }
  }
  EXPECT_EQ(listed, static_cast<int>(optionTable().end() - optionTable().begin()));
}

// The table is the usage text's order: the rows that act first, each listed
// once under its own keyword, then those without effect here.
TEST_F(OptionTableTest, EveryRowIsListedOnceInTableOrderInItsGroup) {
  bool noEffectSeen = false;
  size_t next[2] = {0, 0};
  const std::vector<std::string> entries[2] = {usageEntries(false), usageEntries(true)};
  for (const OptionRow& row : optionTable()) {
    SCOPED_TRACE(row.myKeyword);
    ASSERT_NE(row.myUsage, nullptr) << "an option the usage text does not list";
    EXPECT_FALSE(noEffectSeen && !row.myNoEffectHere) << "a row that acts after those without effect";
    noEffectSeen = noEffectSeen || row.myNoEffectHere;
    // The entry starts with the row's keyword (less a value placeholder).
    EXPECT_EQ(std::string(row.myUsage).compare(0, std::strlen(row.myKeyword), row.myKeyword), 0);
    const std::vector<std::string>& group = entries[row.myNoEffectHere];
    size_t& at = next[row.myNoEffectHere];
    while (at < group.size() && entryOption(group[at]) != row.myUsage) at++;
    ASSERT_LT(at, group.size()) << "missing, out of order or in the other group: " << row.myUsage;
    at++;
  }
}

// A number is written as one: anything else is refused, as a number outside
// the range would be, by every row that reads one.
TEST_F(OptionTableTest, EveryRowThatReadsANumberRefusesWhatIsNoWholeNumber) {
  for (const OptionRow& row : optionTable()) {
    if (row.myKind != OptionKind::NUMBER && row.myKind != OptionKind::HOURS &&
        row.myKind != OptionKind::HOST_AND_PORT) {
      continue;
    }
    SCOPED_TRACE(row.myKeyword);
    ASSERT_NE(row.myCheck.myMessage, nullptr) << "a number without a check";
    // Inside the range as far as digits go, and no number all the same.
    const std::string inside = std::to_string(row.myCheck.myMin > 0 ? row.myCheck.myMin : 1);
    for (const std::string& value : {std::string("x"), inside + "x", inside + "+1", std::string(""),
                                     std::string("-"), inside + ".0"}) {
      const std::string item = row.myKeyword + value;
      if (isKeyword(item)) continue;
      StartUp refused = startUp(item);
      EXPECT_FALSE(refused.ok) << item;
      const std::string reason = value.empty() ? "no number is given" : value + " is no whole number";
      EXPECT_NE(refused.out.find(refusal(row, item, reason)), std::string::npos) << refused.out;
    }
  }
}

long long numberIn(const Options& o, const OptionField& field) {
  switch (field.myType) {
    case OptionField::FLAG: return o.*field.myFlag;
    case OptionField::INT: return o.*field.myInt;
    case OptionField::WIDE: return o.*field.myWide;
    default: return 0;
  }
}

// The start value the table gives a field, for the command line these
// options were built with (0 when no row names one); counts the rows that
// name a start for it. A row that reads a number starts its first store; a
// switch in effect from the start writes its fixed values.
long long tableStart(const OptionField& field, const Options& options, int* op_rows) {
  long long result = 0;
  *op_rows = 0;
  for (const OptionRow& row : optionTable()) {
    const OptionStart& start = row.myStart;
    if (!start.myGiven) continue;
    for (const OptionStore& store : row.myStores) {
      if (!store.myField.isSameField(field) || (row.takesValue() && &store != row.myStores)) continue;
      ++*op_rows;
      if (start.myCondition == nullptr || start.myCondition(options)) {
        result = row.takesValue() ? start.myValue : store.myFixed;
      }
    }
  }
  return result;
}

struct StartCase {
  const char* name;
  std::vector<const char*> vmArguments;
};

TEST_F(OptionTableTest, StartValuesAreWhatAParseWithoutOptionsGives) {
  const std::vector<StartCase> cases = {
      {"plain command line", {"java", "-cp", "app", "Main"}},
      {"debugger and JBoss", {"java", "-agentlib:jdwp=transport=dt_socket", "-Dprogram.name=run-jboss.sh", "Main"}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    Options options(arguments(c.vmArguments));
    // Parsing alone changes nothing outside the options.
    ourStatus = INITIAL_STATUS;
    ASSERT_TRUE(options.parse(nullptr));
    EXPECT_EQ(ourStatus.load(), INITIAL_STATUS);

    for (const OptionRow& row : optionTable()) {
      for (const OptionStore& store : row.myStores) {
        const OptionField& field = store.myField;
        if (field.myType == OptionField::NONE || field.myType == OptionField::LIST) continue;
        SCOPED_TRACE(row.myKeyword);
        int rowsNamingAStart = 0;
        const long long expected = tableStart(field, options, &rowsNamingAStart);
        EXPECT_LE(rowsNamingAStart, 1) << "a field with two start values";
        if (field.myType == OptionField::TEXT) {
          EXPECT_EQ(fieldText(options, field), "null");
        } else {
          EXPECT_EQ(numberIn(options, field), expected);
        }
      }
    }
    // Lists start empty, except the probes: "builtinprobes=all" is in effect
    // from the start, and parsing adds the OSGi support probe after them.
    std::string probes = "[";
    for (int i = 0; Probes::ourBuiltInProbes[i] != nullptr; i++) {
      probes += std::string(Probes::ourBuiltInProbes[i]) + " ";
    }
    probes += "com.corvane.probes.builtin.OSGiFelixSupport]";
    EXPECT_EQ(fieldText(options, OptionField(&Options::myProbes)), probes);
    EXPECT_EQ(options.myDebugOptions.size(), 0);
    EXPECT_EQ(options.myProbeClassPath.size(), 0);
    EXPECT_EQ(options.myProbeBootClassPath.size(), 0);
  }
}

TEST_F(OptionTableTest, EveryCheckTakesItsRangeAndRefusesJustOutsideIt) {
  for (const OptionRow& row : optionTable()) {
    const OptionCheck& check = row.myCheck;
    if (check.myMessage == nullptr || takesText(row)) continue;
    SCOPED_TRACE(row.myKeyword);
    const std::string keyword = row.myKeyword;
    for (int edge : {check.myMin, check.myMax}) {
      StartUp inside = startUp(keyword + std::to_string(edge));
      EXPECT_TRUE(inside.ok) << edge;
      EXPECT_EQ(inside.out, "");
    }
    // The lowest value taken is what the row's field holds afterwards.
    const OptionField& field = row.myStores[0].myField;
    ASSERT_EQ(field.myType, OptionField::INT);
    EXPECT_EQ(startUp(keyword + std::to_string(check.myMin)).options.get()->*field.myInt,
              row.myKind == OptionKind::HOURS ? check.myMin * 3600 : check.myMin);
    // Also beyond the int range: such a number is refused, never taken as
    // the nearest an int holds; the refusal says which end was passed.
    // "delay=-1" is an option of its own.
    struct Outside {
      long long value;
      std::string reason;
      bool belowMinimum;
    };
    const Outside outside[] = {
        {static_cast<long long>(check.myMin) - 1,
         std::to_string(static_cast<long long>(check.myMin) - 1) + " is less than " + std::to_string(check.myMin) +
             ", the least it takes",
         true},
        {static_cast<long long>(check.myMax) + 1,
         std::to_string(static_cast<long long>(check.myMax) + 1) + " is more than " + std::to_string(check.myMax) +
             ", the most it takes",
         false},
    };
    for (const Outside& o : outside) {
      const std::string item = keyword + std::to_string(o.value);
      if (isKeyword(item)) continue;
      StartUp refused = startUp(item);
      EXPECT_FALSE(refused.ok) << o.value;
      EXPECT_NE(refused.out.find(refusal(row, item, o.reason, o.belowMinimum)), std::string::npos) << refused.out;
    }
    // A value of the right range is refused on a VM the option is not for.
    struct VendorCase {
      const char* message;
      bool* flag;
    };
    const VendorCase vendors[] = {{check.myOnIBM, &ourIsIBM}, {check.myOnJRockit, &ourIsJRockit}};
    for (const VendorCase& vendor : vendors) {
      if (vendor.message == nullptr) continue;
      *vendor.flag = true;
      StartUp refused = startUp(keyword + std::to_string(check.myMin));
      *vendor.flag = false;
      EXPECT_FALSE(refused.ok);
      EXPECT_NE(refused.out.find(refusal(vendor.message)), std::string::npos) << refused.out;
    }
  }
}

// An empty text would stand for the default or a name nobody chose without
// a word: every row that takes one says what it takes, and refuses "" once
// (tmpdir=, taken before the other items, too).
TEST_F(OptionTableTest, EveryRowThatTakesATextRefusesAnEmptyOne) {
  int rows = 0;
  for (const OptionRow& row : optionTable()) {
    if (!takesText(row)) continue;
    rows++;
    SCOPED_TRACE(row.myKeyword);
    ASSERT_NE(row.myCheck.myMessage, nullptr) << "a text without a check";
    ASSERT_NE(row.myCheck.myAccepts, nullptr) << "a text check that does not say what it takes";
    for (const std::string& options : {std::string(row.myKeyword), "sampling," + std::string(row.myKeyword)}) {
      StartUp refused = startUp(options);
      EXPECT_FALSE(refused.ok);
      const std::string expected = refusal(row, row.myKeyword, "nothing follows '='");
      const size_t at = refused.out.find(expected);
      EXPECT_NE(at, std::string::npos) << refused.out;
      EXPECT_EQ(refused.out.find("Cannot start"), refused.out.rfind("Cannot start")) << refused.out;
    }
  }
  EXPECT_GT(rows, 5);
}

// Nothing around the commas is trimmed: every row refuses its item with a
// blank before or after it, or before its value, saying so (tmpdir=, taken
// before the other items, too), rather than taking the blank into a path,
// a name or a number, or calling the item unknown.
TEST_F(OptionTableTest, EveryRowRefusesABlankAroundItsItemOrItsValue) {
  for (const OptionRow& row : optionTable()) {
    SCOPED_TRACE(row.myKeyword);
    const std::string item = std::string(row.myKeyword) + (row.takesValue() ? "1" : "");
    struct Blank {
      std::string item;
      const char* where;
    };
    std::vector<Blank> blanks = {{item + " ", "a blank at its end"},
                                 {" " + item, "a blank at its start"},
                                 {"\t" + item + "\t", "a blank at its start"}};
    if (row.takesValue()) blanks.push_back({std::string(row.myKeyword) + " 1", "a blank after '='"});
    for (const Blank& blank : blanks) {
      for (const std::string& options : {blank.item, "sampling," + blank.item}) {
        StartUp refused = startUp(options);
        EXPECT_FALSE(refused.ok) << options;
        EXPECT_NE(refused.out.find(refusal("'" + blank.item + "' has " + blank.where +
                                           " (the options are split at every comma and nothing is trimmed: an "
                                           "item or a value with a blank before or after it is no option)")),
                  std::string::npos)
            << refused.out;
        EXPECT_EQ(refused.out.find("Cannot start"), refused.out.rfind("Cannot start")) << refused.out;
      }
    }
  }
}

TEST_F(OptionTableTest, EveryItemMatchesOneRowAndShortHandsAreTheirItems) {
  std::vector<std::string> keywords;
  for (const OptionRow& row : optionTable()) {
    SCOPED_TRACE(row.myKeyword);
    for (const std::string& seen : keywords) {
      EXPECT_NE(seen, row.myKeyword) << "keyword twice";
      // A keyword taking a value that starts another would make the first
      // one found shadow the other.
      if (row.takesValue() && seen.back() == '=') {
        EXPECT_NE(seen.compare(0, std::strlen(row.myKeyword), row.myKeyword), 0) << seen;
        EXPECT_NE(std::string(row.myKeyword).compare(0, seen.size(), seen), 0) << seen;
      }
    }
    keywords.push_back(row.myKeyword);
    if (row.myKind != OptionKind::SAME_AS) continue;
    // A short hand does exactly what its items do together.
    StartUp shortHand = startUp(row.myKeyword);
    StartUp items = startUp(row.mySameAs);
    ASSERT_TRUE(shortHand.ok && items.ok);
    EXPECT_EQ(picture(*shortHand.options), picture(*items.options));
  }
}

}  // namespace
