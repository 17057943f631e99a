#include "agent/Options.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/OptionTable.h"
#include "foundation/DebugSwitches.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KImmortal.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"
#include "foundation/TextUtils.h"
#include "probes/Probes.h"

namespace {

KImmortal<Options> ourOptionsCell;

int clampToInt(long long value) {
  if (value > INT_MAX) {
    return INT_MAX;
  }
  if (value < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

// A whole number as an option value is written: an optional sign and
// digits, nothing before or after them ("20ms", " 20" and "" are none).
bool isWrittenAsWholeNumber(const char* text) {
  const char* digit = text + (text[0] == '+' || text[0] == '-' ? 1 : 0);
  if (*digit == 0) {
    return false;
  }
  for (; *digit != 0; digit++) {
    if (*digit < '0' || *digit > '9') {
      return false;
    }
  }
  return true;
}

// One beyond the int range is no number either: clamped or cut, it would be
// taken as another number ("port=4294967297" as port 1, "alloceach=2147483648"
// as 2147483647), so every check refuses it as a number outside its range.
bool readWholeNumber(const char* text, int* op_value) {
  if (!isWrittenAsWholeNumber(text)) {
    return false;
  }
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    return false;
  }
  *op_value = static_cast<int>(value);
  return true;
}

// Why a number's text is outside the check's range, naming the end it
// passed; empty when it is inside.
KString numberOutsideRange(const OptionCheck& check, const char* text, bool* op_belowMinimum) {
  *op_belowMinimum = false;
  if (!isWrittenAsWholeNumber(text)) {
    return text[0] == 0 ? KString("no number is given") : KString(text) + " is no whole number";
  }
  int number = 0;
  // Digits past what an int holds are past the range's end on their side.
  const bool read = readWholeNumber(text, &number);
  if (read ? number < check.myMin : text[0] == '-') {
    *op_belowMinimum = true;
    return KString(text) + " is less than " + check.myMin + ", the least it takes";
  }
  if (!read || number > check.myMax) {
    return KString(text) + " is more than " + check.myMax + ", the most it takes";
  }
  return KString();
}

// What an item's value reads as, by the row's kind.
struct ItemValue {
  bool myHasNumber = false;  // false when the value is no whole number
  int myNumber = 0;
  const char* myNumberText = "";  // the part of the value read as the number
  const char* myText = nullptr;
  KString myHost;  // owns the host part of "host:port"
};

ItemValue readValue(OptionKind kind, const KString& item, const char* value) {
  ItemValue result;
  switch (kind) {
    case OptionKind::NUMBER:
    case OptionKind::HOURS:
      result.myNumberText = value;
      result.myHasNumber = readWholeNumber(value, &result.myNumber);
      break;
    case OptionKind::HOST_AND_PORT: {
      const char* colon = std::strrchr(value, ':');
      result.myNumberText = colon != nullptr ? colon + 1 : value;
      result.myHasNumber = readWholeNumber(result.myNumberText, &result.myNumber);
      if (colon != nullptr) {
        result.myHost = KString(value, static_cast<int>(colon - value));
        result.myText = result.myHost.c_str();
      }
      break;
    }
    case OptionKind::TEXT:
    case OptionKind::QUOTED_TEXT:
      result.myText = value;
      break;
    case OptionKind::WHOLE_ITEM:
      result.myText = item.c_str();
      break;
    default:
      break;
  }
  return result;
}

// A blank as KString::trim takes it: codes 1 to 32 (tabs, line ends and the
// other control characters are as invisible in a command line as a space).
bool isBlank(char c) {
  const signed char code = static_cast<signed char>(c);
  return code >= 1 && code <= 32;
}

// Where an item has a blank that the split left on it: at its start or end,
// or at the start of its value; empty when it has none there. A blank inside
// a value (a path with one) is the value's own.
const char* blankAroundItem(const KString& item, const OptionRow* row) {
  if (item.empty()) {
    return "";
  }
  if (isBlank(item.c_str()[0])) {
    return "a blank at its start";
  }
  if (isBlank(item.c_str()[item.length() - 1])) {
    return "a blank at its end";
  }
  if (row != nullptr && row->takesValue() && isBlank(item.c_str()[std::strlen(row->myKeyword)])) {
    return "a blank after '='";
  }
  return "";
}

void reportBlankAroundItem(const KString& item, const char* where) {
  reportInvalidOption(KString("'") + item + "' has " + where +
                      " (the options are split at every comma and nothing is trimmed: an item or a value with a "
                      "blank before or after it is no option)");
}

bool takesText(OptionKind kind) {
  return kind == OptionKind::TEXT || kind == OptionKind::QUOTED_TEXT || kind == OptionKind::PROBE;
}

bool readsNumber(OptionKind kind) {
  return kind == OptionKind::NUMBER || kind == OptionKind::HOURS || kind == OptionKind::HOST_AND_PORT;
}

// A value the row's check refuses: the check's text (for a number below the
// range, its own where it has one), the item as given, why, and what the
// option takes.
void reportInvalidValue(const OptionRow& row, const KString& item, const KString& reason,
                        bool belowMinimum = false) {
  const char* head = belowMinimum && row.myCheck.myBelowMinimum != nullptr ? row.myCheck.myBelowMinimum
                                                                          : row.myCheck.myMessage;
  KString message = KString(head) + ": " + item;
  if (!reason.empty()) {
    message = message + ": " + reason;
  }
  reportInvalidOption(message + "; '" + row.name() + "' takes " + row.accepted());
}

void putNumber(Options& options, const OptionField& field, long long number) {
  switch (field.myType) {
    case OptionField::FLAG:
      options.*field.myFlag = number != 0;
      break;
    case OptionField::INT:
      options.*field.myInt = clampToInt(number);
      break;
    case OptionField::WIDE:
      options.*field.myWide = number;
      break;
    default:
      break;
  }
}

// A text field keeps only the last value given; a list collects them all.
void putText(Options& options, const OptionField& field, const char* text, bool quoted) {
  if (field.myType == OptionField::LIST) {
    (options.*field.myList).add(KString(text));
  } else if (field.myType == OptionField::TEXT) {
    std::free(options.*field.myText);
    options.*field.myText = quoted ? unquote(text) : k_strdup(text);
  }
}

// Only for a field that holds nothing yet: a text is not released.
void putNothing(Options& options, const OptionField& field) {
  if (field.myType == OptionField::TEXT) {
    options.*field.myText = nullptr;
  } else {
    putNumber(options, field, 0);  // lists are built empty
  }
}

// An exact keyword wins over one that merely starts the item; no keyword
// taking a value starts another (a test walks the table for that), so the
// first one found is the only one.
const OptionRow* findRow(const KString& item) {
  const OptionRow* startMatch = nullptr;
  for (const OptionRow& row : optionTable()) {
    if (!row.takesValue()) {
      if (item == row.myKeyword) {
        return &row;
      }
    } else if (startMatch == nullptr && item.startsWith(row.myKeyword)) {
      startMatch = &row;
    }
  }
  return startMatch;
}

// ".Sockets" is short for the built-in probe whose name ends with it; a
// short name no built-in probe ends with stays as given.
const char* probeName(const char* value) {
  if (value[0] == '.') {
    for (int i = 0; Probes::ourBuiltInProbes[i] != nullptr; i++) {
      if (KString::endsWith(Probes::ourBuiltInProbes[i], value)) {
        return Probes::ourBuiltInProbes[i];
      }
    }
  }
  return value;
}

// What the options are taken with but may not mean: an option that
// replaces the value of one given before it (the last one counts, which a
// long option string hides), and a debug switch no part of the agent asks
// for (a misspelt one would log nothing, silently). One line each.
class ItemWarnings {
 public:
  void note(const KString& item) {
    const OptionRow* row = findRow(item);
    if (row == nullptr) {
      return;
    }
    bool said = false;
    for (const OptionStore& store : row->myStores) {
      const OptionField& field = store.myField;
      if (field.myType == OptionField::LIST && field.isSameField(OptionField(&Options::myDebugOptions))) {
        checkDebugSwitch(item, row);
      }
      // Switches may be given twice to the same effect; lists take every value.
      if (field.myType == OptionField::NONE || field.myType == OptionField::FLAG ||
          field.myType == OptionField::LIST) {
        continue;
      }
      bool seen = false;
      for (int i = 0; i < myFields.size() && !seen; i++) {
        if (myFields.get(i).isSameField(field)) {
          if (!said) {
            add(KString("option ") + item + " replaces " + myWriters.get(i) + " given before it (the last one counts)");
            said = true;
          }
          myWriters.get(i) = item;
          seen = true;
        }
      }
      if (!seen) {
        myFields.add(field);
        myWriters.add(item);
      }
    }
  }

  void say(FILE* console) const {
    for (int i = 0; i < myLines.size(); i++) {
      Logger::message(myLines.get(i), console);
    }
  }

 private:
  void checkDebugSwitch(const KString& item, const OptionRow* row) {
    const char* name = item.c_str() + std::strlen(row->myKeyword);
    if (!DebugSwitches::isKnown(name)) {
      add(KString("option ") + item + " names no debug switch of this agent; the switches are: " +
          DebugSwitches::knownNames());
    }
  }

  void add(const KString& line) { myLines.add(Logger::asOneLine(KString("Warning: ") + line)); }

  KVector<OptionField> myFields{8};
  KVectorSafe<KString> myWriters{8};
  KVectorSafe<KString> myLines{4};
};

void printUsageEntry(const OptionRow& row, FILE* out) {
  std::fputs(row.myUsage, out);
  int column = static_cast<int>(std::strlen(row.myUsage));
  const char* line = row.myDescription;
  if (line == nullptr) {
    std::fputc('\n', out);
    return;
  }
  if (column >= USAGE_OPTION_COLUMN) {
    std::fputc('\n', out);
    column = 0;
  }
  for (;;) {
    for (; column < USAGE_OPTION_COLUMN; column++) {
      std::fputc(' ', out);
    }
    const char* end = std::strchr(line, '\n');
    std::fwrite(line, 1, end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line), out);
    std::fputc('\n', out);
    if (end == nullptr) {
      return;
    }
    line = end + 1;
    column = 0;
  }
}

}  // namespace

const char* const Options::kOSGiSupportProbe = "com.corvane.probes.builtin.OSGiFelixSupport";

const Options& ourOptions = ourOptionsCell.myValue;

Options& startupOptions() {
  return ourOptionsCell.myValue;
}

Options::Options() : myVMArguments(10), myDebugOptions(10), myProbes(10), myProbeClassPath(10),
                     myProbeBootClassPath(10) {
  getCommandLineParameters(&myVMArguments);
  initDefaults();
}

Options::Options(const KVectorSafe<KString>& vmArguments)
    : myVMArguments(10), myDebugOptions(10), myProbes(10), myProbeClassPath(10), myProbeBootClassPath(10) {
  for (int i = 0; i < vmArguments.size(); i++) {
    myVMArguments.add(vmArguments.get(i));
  }
  initDefaults();
}

// Every field a row writes starts empty, then takes the start its row names;
// the process arguments are read before, as some starts depend on them.
void Options::initDefaults() {
  for (const OptionRow& row : optionTable()) {
    for (const OptionStore& store : row.myStores) {
      putNothing(*this, store.myField);
    }
  }
  for (const OptionRow& row : optionTable()) {
    const OptionStart& start = row.myStart;
    if (!start.myGiven || (start.myCondition != nullptr && !start.myCondition(*this))) {
      continue;
    }
    if (row.takesValue()) {
      putNumber(*this, row.myStores[0].myField, start.myValue);
    } else {
      applyRow(row, KString(row.myKeyword));  // a switch in effect from the start
    }
  }
}

Options::~Options() {
  for (const OptionRow& row : optionTable()) {
    for (const OptionStore& store : row.myStores) {
      if (store.myField.myType == OptionField::TEXT) {
        std::free(this->*store.myField.myText);
        this->*store.myField.myText = nullptr;  // another row may name the same field
      }
    }
  }
}

void Options::addProbe(const char* className) {
  int index = myProbes.find(KString(className));
  if (index >= 0) {
    myProbes.removeRange(index, index + 1);
  }
  myProbes.add(KString(className));
}

void Options::addBuiltInProbes() {
  for (int i = 0; Probes::ourBuiltInProbes[i] != nullptr; i++) {
    addProbe(Probes::ourBuiltInProbes[i]);
  }
}

void Options::removeBuildInProbes() {
  for (int i = 0; Probes::ourBuiltInProbes[i] != nullptr; i++) {
    int index = myProbes.find(KString(Probes::ourBuiltInProbes[i]));
    if (index >= 0) {
      myProbes.removeRange(index, index + 1);
    }
  }
}

bool Options::parse(const char* options) {
  addProbe(kOSGiSupportProbe);
  KVectorSafe<KString> items(10);
  if (options != nullptr) {
    // split drops empty items (",," and leading or trailing commas); items are
    // not trimmed, and one with a blank around it or its value is refused.
    KString(options).split(",", items);
  }
  takeTemporaryDirectoryFirst(items);
  ItemWarnings warnings;
  for (int i = 0; i < items.size(); i++) {
    if (!parseItem(items.get(i), i > 0 ? &items.get(i - 1) : nullptr)) {
      return false;
    }
    warnings.note(items.get(i));
  }
  if (!checkFinalValues() || !checkCombinations()) {
    return false;
  }
  deriveTelemetryRecordLimit();
  // Only for options that are taken: a refusal says what matters.
  warnings.say(myQuiet ? nullptr : stderr);
  return true;
}

// The log file opens with the first line, which a refusal of an item before
// tmpdir= may write, and falls back to a directory below tmpdir= (Logger asks
// ourOptions for it): the tmpdir= that counts, the last, is taken first.
void Options::takeTemporaryDirectoryFirst(const KVectorSafe<KString>& items) {
  const OptionField temporaryDirectory(&Options::myTmpDir);
  for (int i = items.size() - 1; i >= 0; i--) {
    const OptionRow* row = findRow(items.get(i));
    if (row != nullptr && row->myStores[0].myField.isSameField(temporaryDirectory)) {
      // An empty one, or one with a blank around it, is refused in its
      // turn, as the item it is.
      if (items.get(i) != row->myKeyword && blankAroundItem(items.get(i), row)[0] == 0) {
        applyRow(*row, items.get(i));
      }
      return;
    }
  }
}

bool Options::parseItem(const KString& item, const KString* previous) {
  if (item.empty()) {
    return true;
  }
  const OptionRow* row = findRow(item);
  const char* blank = blankAroundItem(item, row);
  if (blank[0] != 0) {
    reportBlankAroundItem(item, blank);
    return false;
  }
  if (row == nullptr) {
    // Most often the rest of a path: the list has no quoting, and a comma
    // in a value ends it.
    const OptionRow* before = previous != nullptr ? findRow(*previous) : nullptr;
    if (before != nullptr && takesText(before->myKind)) {
      reportInvalidOption(item + " (the options are split at every comma, so the value of '" + *previous +
                          "' ended there: no value can hold a comma)");
    } else {
      reportInvalidOption(item);
    }
    return false;
  }
  return applyRow(*row, item);
}

bool Options::applyRow(const OptionRow& row, const KString& item) {
  const char* value = row.takesValue() ? item.c_str() + std::strlen(row.myKeyword) : nullptr;
  // An empty text would stand for the default ("dir=" for the home
  // directory's Snapshots) or a name nobody chose, without a word.
  if (takesText(row.myKind) && value[0] == 0) {
    reportInvalidValue(row, item, KString("nothing follows '='"));
    return false;
  }
  switch (row.myKind) {
    case OptionKind::HELP:
      printUsage(stdout);
      return false;
    case OptionKind::SAME_AS: {
      KVectorSafe<KString> items(10);
      KString(row.mySameAs).split(",", items);
      for (int i = 0; i < items.size(); i++) {
        if (!parseItem(items.get(i), nullptr)) {
          return false;
        }
      }
      return true;
    }
    case OptionKind::ALL_BUILT_IN_PROBES:
      addBuiltInProbes();
      return true;
    case OptionKind::NO_BUILT_IN_PROBES:
      removeBuildInProbes();
      return true;
    case OptionKind::PROBE:
      addProbe(probeName(value));
      return true;
    default:
      break;
  }

  // Numbers and fixed values are written before the checks and texts after
  // them, so that a refused "listen=" leaves the host unset.
  const ItemValue read = readValue(row.myKind, item, value);
  for (const OptionStore& store : row.myStores) {
    if (!store.myField.isNumeric()) {
      continue;
    }
    if (!store.myTakesValue) {
      putNumber(*this, store.myField, store.myFixed);
    } else if (read.myHasNumber) {
      const long long factor = row.myKind == OptionKind::HOURS ? 3600 : 1;
      putNumber(*this, store.myField, read.myNumber * factor);
    }
  }
  const OptionCheck& check = row.myCheck;
  if (check.myOnIBM != nullptr && ourIsIBM) {
    reportInvalidOption(check.myOnIBM);
    return false;
  }
  if (check.myOnJRockit != nullptr && ourIsJRockit) {
    reportInvalidOption(check.myOnJRockit);
    return false;
  }
  if (readsNumber(row.myKind) && check.myMessage != nullptr) {
    bool belowMinimum = false;
    const KString outside = numberOutsideRange(check, read.myNumberText, &belowMinimum);
    if (!outside.empty()) {
      reportInvalidValue(row, item, outside, belowMinimum);
      return false;
    }
  }
  if (check.myTextCheck != nullptr && read.myText != nullptr) {
    KString reason;
    if (!check.myTextCheck(read.myText, &reason)) {
      reportInvalidValue(row, item, reason);
      return false;
    }
  }
  if (read.myText != nullptr) {
    for (const OptionStore& store : row.myStores) {
      if (store.myTakesValue && !store.myField.isNumeric()) {
        putText(*this, store.myField, read.myText, row.myKind == OptionKind::QUOTED_TEXT);
      }
    }
  }
  return true;
}

// The value that counts, the last given, of each row judged with every
// option known; the item is the keyword and the value as stored, which for
// these rows is the value as given.
bool Options::checkFinalValues() const {
  for (const OptionRow& row : optionTable()) {
    const OptionField& field = row.myStores[0].myField;
    if (row.myCheck.myFinalCheck == nullptr || field.myType != OptionField::TEXT || this->*field.myText == nullptr) {
      continue;
    }
    KString reason;
    if (!row.myCheck.myFinalCheck(*this, this->*field.myText, &reason)) {
      reportInvalidValue(row, KString(row.myKeyword) + this->*field.myText, reason);
      return false;
    }
  }
  return true;
}

bool Options::checkCombinations() const {
  for (const OptionCombination& rule : optionCombinations()) {
    const bool applies =
        rule.myWhen == OptionCombination::ALWAYS || (rule.myWhen == OptionCombination::WITH_TRACING) == myTracing;
    if (applies && rule.myConflict(*this)) {
      reportInvalidOption(rule.myMessage);
      return false;
    }
  }
  return true;
}

void Options::deriveTelemetryRecordLimit() {
  // The limit was given in seconds; the database counts records, one per
  // telemetry period. A period of 0 leaves it in seconds.
  if (myTelemetryPeriodMs > 0) {
    myTelemetryRecordLimit =
        clampToInt(static_cast<long long>(myTelemetryRecordLimit) * 1000 / myTelemetryPeriodMs);
  }
}

namespace {

// Launcher options whose value is the next argument. Besides the class path,
// the launchers of Java 9 and later take module options this way
// ("--add-opens java.base/sun.nio.ch=ALL-UNNAMED"); their values must not be
// taken for the main class. "-m"/"--module" is not here: its value names
// the main class ("module/pkg.Main").
bool takesSeparateValue(const KString& argument) {
  static const char* const OPTIONS[] = {
      "-cp",           "-classpath",           "--class-path",   "-p",
      "--module-path", "--upgrade-module-path", "--add-modules",  "--limit-modules",
      "--add-reads",   "--add-exports",         "--add-opens",    "--patch-module",
      "--enable-native-access", "--source",
  };
  for (const char* option : OPTIONS) {
    if (argument == option) return true;
  }
  return false;
}

// The IntelliJ launcher runs the main class named after it.
const char* const kIdeaLauncher = "com.intellij.rt.execution.application.AppMain";
// The launcher's own class in source-file mode ("java Foo.java"): Main up to
// Java 21, SourceLauncher since.
const char* const kSourceLauncherPrefix = "jdk.compiler/com.sun.tools.javac.launcher.";

// The last element of a path, either separator counted.
KString lastPathElement(const KString& path) {
  const int slash = path.lastIndexOf('/');
  const int backslash = path.lastIndexOf('\\');
  const int cut = slash > backslash ? slash : backslash;
  return cut >= 0 ? path.substring(cut + 1) : path;
}

// A name less a suffix it ends with, unless nothing else would be left.
KString withoutSuffix(const KString& name, const char* suffix) {
  const int length = static_cast<int>(std::strlen(suffix));
  return name.length() > length && name.endsWith(suffix) ? name.substring(0, name.length() - length) : name;
}

// "pkg.Main", "module/pkg.Main" or "module" as its last part.
KString simpleClassName(const KString& name) {
  const KString afterModule = lastPathElement(name);
  return afterModule.substring(afterModule.lastIndexOf('.') + 1);
}

// The text of a command up to its first blank.
KString firstWord(const KString& text) {
  const int blank = text.indexOf(' ');
  return blank >= 0 ? text.substring(0, blank) : text;
}

// The session of what the launcher ran, from sun.java.command: the main
// class ("pkg.Main", "module/pkg.Main" or "module"), a jar's path (which is
// then the whole class path), or the source launcher's class before the
// source file, each followed by the program's arguments, joined by blanks.
// A jar's path or a source file's may hold blanks themselves.
KString sessionNameOfCommand(const KString& command, const KString& classPath) {
  if (!classPath.empty() && (command == classPath || command.startsWith((classPath + " ").c_str()))) {
    return withoutSuffix(lastPathElement(classPath), ".jar");
  }
  KString main = firstWord(command);
  KString rest = command.substring(main.length() < command.length() ? main.length() + 1 : main.length());
  if (main == kIdeaLauncher && !rest.empty()) {
    main = firstWord(rest);
  } else if (main.startsWith(kSourceLauncherPrefix) && !rest.empty()) {
    const int source = KString::_indexOf(rest.c_str(), rest.length(), ".java ", 6);
    const KString file = source >= 0 ? rest.substring(0, source + 5) : rest.endsWith(".java") ? rest : firstWord(rest);
    return withoutSuffix(lastPathElement(file), ".java");
  }
  return simpleClassName(main);
}

}  // namespace

void Options::setLauncherCommand(const KString& command, const KString& classPath) {
  myLauncherCommand = command;
  myLauncherClassPath = classPath;
}

KString Options::getSessionName() const {
  if (mySessionName != nullptr) {
    return KString(mySessionName);
  }
  if (!myLauncherCommand.empty()) {
    return sessionNameOfCommand(myLauncherCommand, myLauncherClassPath);
  }
  // A VM created by a program of its own: the first argument of the
  // process's command line that is no option, as a launcher's would be.
  int mainIndex = -1;
  bool launcherSeen = false;
  for (int i = 1; i < myVMArguments.size(); i++) {
    const KString& argument = myVMArguments.get(i);
    if (takesSeparateValue(argument)) {
      i++;  // and its value after it
      continue;
    }
    if (!launcherSeen && argument == kIdeaLauncher) {
      launcherSeen = true;
      continue;
    }
    if (argument.startsWith("-")) {
      continue;
    }
    mainIndex = i;
    break;
  }
  if (mainIndex < 0) {
    return KString();
  }
  const KString& main = myVMArguments.get(mainIndex);
  return myVMArguments.get(mainIndex - 1) == "-jar" ? withoutSuffix(lastPathElement(main), ".jar")
                                                    : simpleClassName(main);
}

char* Options::getHeapDumpPath() const {
  static const char* const PREFIX = "-XX:HeapDumpPath=";
  for (int i = 1; i < myVMArguments.size(); i++) {
    const KString& argument = myVMArguments.get(i);
    if (argument.startsWith(PREFIX)) {
      return k_strdup(argument.c_str() + std::strlen(PREFIX));
    }
  }
  char* directory = static_cast<char*>(std::malloc(4096));
  if (directory == nullptr) {
    return nullptr;
  }
  if (getcwd(directory, 4096) == nullptr) {
    std::free(directory);
    return nullptr;
  }
  return directory;
}

bool Options::isJBoss() const {
  for (int i = 1; i < myVMArguments.size(); i++) {
    KString argument = myVMArguments.get(i);
    argument.toLowerCase();
    if (KString::_indexOf(argument.c_str(), argument.length(), "jboss", 5) >= 0) {
      return true;
    }
  }
  return false;
}

bool Options::containsVMArgument(const char* prefix) const {
  for (int i = 1; i < myVMArguments.size(); i++) {
    if (myVMArguments.get(i).startsWith(prefix)) {
      return true;
    }
  }
  return false;
}

bool Options::isDebug(const char* name) const {
  // Asked on every class load: compares in place instead of building
  // "debug=" + name.
  static const char kPrefix[] = "debug=";
  const std::size_t prefixLength = sizeof kPrefix - 1;
  for (int i = 0; i < myDebugOptions.size(); i++) {
    const char* option = myDebugOptions.get(i).c_str();
    if (std::strncmp(option, kPrefix, prefixLength) == 0 && std::strcmp(option + prefixLength, name) == 0) {
      return true;
    }
  }
  return false;
}

namespace {

void printLines(OptionTableRange<const char*> lines, FILE* out) {
  for (const char* line : lines) {
    std::fputs(line, out);
    std::fputc('\n', out);
  }
}

}  // namespace

void printUsage(FILE* out) {
  printLines(usageHead(), out);
  for (const OptionRow& row : optionTable()) {
    if (!row.myNoEffectHere) {
      printUsageEntry(row, out);
    }
  }
  printLines(usageNoEffectHead(), out);
  for (const OptionRow& row : optionTable()) {
    if (row.myNoEffectHere) {
      printUsageEntry(row, out);
    }
  }
  printLines(usageTail(), out);
  std::fflush(out);
}

void reportInvalidOption(const KString& message) {
  // Standard error: what the application prints on standard output stays
  // its own, and a script that reads the errors of a run finds this one.
  Logger::message(KString("Cannot start: invalid option: ") + message, stderr);
  printUsage(stderr);
}
