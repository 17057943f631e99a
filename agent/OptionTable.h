#ifndef CVP_AGENT_OPTIONTABLE_H
#define CVP_AGENT_OPTIONTABLE_H

// The option table: one row per option item, written once and read by the
// parser (which row an item matches and what it writes), by the constructor
// (start values), by the checks (their ranges, what they accept and their
// refusal texts) and by the usage text (the row's entry, and whether it
// stands among the options that change nothing here). Options.cpp is the
// only interpreter; tests walk the rows to show that the uses agree, and
// that the README prints the same usage text.
//
// Everything here is constant data, built before any code runs.

#include <climits>
#include <cstddef>

#include "agent/Options.h"

// How an item's value is read, or what a row does when it takes none.
enum class OptionKind : unsigned char {
  SWITCH,               // no value: the row's fixed stores are written
  NUMBER,               // a whole number: an optional sign and digits, nothing before or after them
  HOURS,                // a NUMBER of hours, stored as seconds
  TEXT,                 // the value as given
  QUOTED_TEXT,          // the value, decoded when given in the "CVPQUOTED" hex form
  WHOLE_ITEM,           // the item itself, keyword included
  HOST_AND_PORT,        // "[host:]port", split at the last ':' so that an IPv6 host keeps its own
  PROBE,                // a probe class name; ".Name" is short for the built-in probe ending in it
  ALL_BUILT_IN_PROBES,  // adds the built-in probes
  NO_BUILT_IN_PROBES,   // removes the built-in probes, other names stay
  SAME_AS,              // stands for the items listed in the row's sameAs text
  HELP,                 // prints the usage text and refuses start-up
};

// A field of Options that a row writes.
struct OptionField {
  enum Type : unsigned char { NONE, FLAG, INT, WIDE, TEXT, LIST };

  constexpr OptionField() : myType(NONE), myFlag(nullptr) {}
  constexpr OptionField(bool Options::*field) : myType(FLAG), myFlag(field) {}                   // NOLINT
  constexpr OptionField(int Options::*field) : myType(INT), myInt(field) {}                      // NOLINT
  constexpr OptionField(long long Options::*field) : myType(WIDE), myWide(field) {}              // NOLINT
  constexpr OptionField(char* Options::*field) : myType(TEXT), myText(field) {}                  // NOLINT
  constexpr OptionField(KVectorSafe<KString> Options::*field) : myType(LIST), myList(field) {}  // NOLINT

  bool isNumeric() const { return myType == FLAG || myType == INT || myType == WIDE; }
  // Whether both name the same field of Options (NONE names none).
  bool isSameField(const OptionField& other) const {
    if (myType != other.myType) return false;
    switch (myType) {
      case FLAG: return myFlag == other.myFlag;
      case INT: return myInt == other.myInt;
      case WIDE: return myWide == other.myWide;
      case TEXT: return myText == other.myText;
      case LIST: return myList == other.myList;
      case NONE: break;
    }
    return false;
  }

  Type myType;
  union {
    bool Options::*myFlag;
    int Options::*myInt;
    long long Options::*myWide;
    char* Options::*myText;
    KVectorSafe<KString> Options::*myList;
  };
};

// One write of a row: the item's value (or the part of it that fits the
// field), or a fixed number.
struct OptionStore {
  OptionField myField;
  bool myTakesValue;
  long long myFixed;
};

constexpr OptionStore value(OptionField field) { return {field, true, 0}; }
constexpr OptionStore fixed(OptionField field, long long number) { return {field, false, number}; }
constexpr OptionStore on(bool Options::*flag) { return {OptionField(flag), false, 1}; }

// What a field holds before any option: for a row that reads a number, the
// number its first value store starts with (in the field's unit); for a
// switch, whether it is in effect from the start. With a condition, only when
// the command line says so. A field no row starts is 0, false, null or empty.
struct OptionStart {
  bool myGiven;
  long long myValue;
  bool (*myCondition)(const Options&);
};

constexpr OptionStart NO_START = {false, 0, nullptr};
constexpr OptionStart startAt(long long number, bool (*condition)(const Options&) = nullptr) {
  return {true, number, condition};
}
constexpr OptionStart startOn(bool (*condition)(const Options&) = nullptr) { return {true, 1, condition}; }

// What a value must be, and the refusal when it is not: a number in a range
// with both ends given (a value that is no whole number, or none an int
// holds, is refused as one outside it), or a text that a test of the system
// accepts. Some values are refused on IBM or JRockit VMs before their
// number is looked at. Every row that reads a number or takes a text has a
// check: a number's refusal says which end of the range it passed, and an
// empty text is refused (it would stand for the default, or a name nobody
// chose, without a word).
struct OptionCheck {
  int myMin;
  int myMax;
  const char* myMessage;  // null: every value is taken
  const char* myOnIBM;
  const char* myOnJRockit;
  // For a text value: false, with the reason, when it cannot serve.
  bool (*myTextCheck)(const char* value, KString* op_reason);
  // What a text check accepts, for the refusal (a range says it of itself).
  const char* myAccepts;
  // A text value judged once more after the last item, with every option
  // known: what a directory must take may depend on another option. False,
  // with the reason, when it cannot serve.
  bool (*myFinalCheck)(const Options& options, const char* value, KString* op_reason);
  // A number's unit, in the words of the refusal ("hours"); null for a count.
  const char* myUnit;
  // The refusal of a number below the range, where it is worded apart (it
  // names that end); null: myMessage for every refusal.
  const char* myBelowMinimum;
};

constexpr OptionCheck NO_CHECK = {INT_MIN, INT_MAX, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr};
constexpr OptionCheck within(int min, int max, const char* message, const char* unit = nullptr,
                             const char* belowMinimum = nullptr) {
  return {min, max, message, nullptr, nullptr, nullptr, nullptr, nullptr, unit, belowMinimum};
}
// check may be null: then any text but the empty one is taken.
constexpr OptionCheck textCheck(bool (*check)(const char*, KString*), const char* accepts, const char* message,
                                bool (*finalCheck)(const Options&, const char*, KString*) = nullptr) {
  return {INT_MIN, INT_MAX, message, nullptr, nullptr, check, accepts, finalCheck, nullptr, nullptr};
}

struct OptionRow {
  // An item matches a keyword without '=' only as a whole; a keyword ending
  // in '=' matches every item it starts, and the rest is the value. A whole
  // match wins over a starting one ("delay=-1" over "delay=").
  const char* myKeyword;
  OptionKind myKind;
  OptionStore myStores[3];
  OptionStart myStart;
  OptionCheck myCheck;
  const char* mySameAs;  // SAME_AS: the items it stands for, comma-separated
  // The entry in the usage text: every row has one. The description's
  // lines are separated by '\n'; it may be null when the next entry's
  // description covers this one too.
  const char* myUsage;
  const char* myDescription;
  // The option is taken and checked, but nothing in this agent acts on it
  // (NO_EFFECT_HERE): the usage text lists it apart, under a line that says
  // so.
  bool myNoEffectHere = false;

  bool takesValue() const;
  // The keyword without its '=': the option's name in messages.
  KString name() const;
  // What a value of this row must be, in words ("a whole number from 1 to
  // 65535", "a whole number of hours from 1 to 8760"); empty for a row that
  // takes any value.
  KString accepted() const;
};

constexpr bool NO_EFFECT_HERE = true;

// Options that may not be given together, checked after the last item: a
// rule applies with 'tracing', without it, or either way; the first rule that
// finds a conflict refuses start-up.
struct OptionCombination {
  enum When : unsigned char { WITH_TRACING, WITHOUT_TRACING, ALWAYS };
  When myWhen;
  bool (*myConflict)(const Options&);
  const char* myMessage;
};

// A table as a range for "for (const OptionRow& row : optionTable())".
template <typename T>
struct OptionTableRange {
  const T* myBegin;
  const T* myEnd;
  const T* begin() const { return myBegin; }
  const T* end() const { return myEnd; }
};

// In the order of the usage text (where the options without effect here are
// listed after the others).
OptionTableRange<OptionRow> optionTable();
OptionTableRange<OptionCombination> optionCombinations();

// The usage text around the entries: the lines before them, the lines
// between the options that act and those without effect here, and the
// lines after them.
OptionTableRange<const char*> usageHead();
OptionTableRange<const char*> usageNoEffectHead();
OptionTableRange<const char*> usageTail();

// Width of the option column of the usage text: an option text at least this
// long stands on a line of its own.
constexpr int USAGE_OPTION_COLUMN = 19;

#endif
