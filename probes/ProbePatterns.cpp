/*
 * Checks and normalises the "class:method(params)" patterns of a probe class before they join a
 * descriptor. addCheckedMethodPattern splits a pattern at its first ':', '(' and ')' and skips it
 * with an error only when these are missing or out of order. Otherwise it adds the trimmed class
 * and method parts and the normalised parameter list to the descriptor. The isValid checks only
 * raise warnings, so a pattern that looks odd is still added.
 */
#include "probes/ProbePatterns.h"

namespace {

const char* const SYNTAX_ERROR = "invalid pattern syntax, must be <class>:<method>(<params>)";

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bytes of multi-byte characters are let through: Java identifiers may hold
// any letter, and these checks only warn.
bool isHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool isIdentifierStart(char c) { return isAsciiLetter(c) || c == '$' || c == '_' || c == '*' || isHighByte(c); }

bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

// The four short names that users write for the common types.
KString widened(const KString& piece) {
  // Only an exact match is widened: "java.lang.String" and "String[][]" are returned as written.
  static const char* const ourShortNames[][2] = {
      {"String", "java.lang.String"},
      {"String[]", "java.lang.String[]"},
      {"Object", "java.lang.Object"},
      {"Object[]", "java.lang.Object[]"},
  };
  for (const auto& names : ourShortNames) {
    if (piece == names[0]) {
      return KString(names[1]);
    }
  }
  return piece;
}

bool contains(const KString& text, const char* part) {
  return KString::_indexOf(text.c_str(), text.length(), part, KString::_length(part)) >= 0;
}

// The parameter part as the instrumenter compares it with a method's
// parameter list: pieces trimmed and joined by "," without blanks.
KString normalisedParameters(const KString& className, const KString& text, ProbeCreationResult* result) {
  KVectorSafe<KString> pieces(10);
  text.split(",", pieces);
  // A blank parameter part, as in "a.B:m( )", yields an empty string with no warning.
  if (pieces.empty() || (pieces.size() == 1 && pieces.get(0).trim().empty())) {
    return KString();
  }
  KString joined;
  for (int i = 0; i < pieces.size(); i++) {
    // Each piece is trimmed, warned about if odd, and joined anyway, so " String , int " becomes
    // "java.lang.String,int".
    KString piece = pieces.get(i).trim();
    if (!isValidParameterTypePattern(piece)) {
      result->addWarning(className, KString("parameter pattern seems to be invalid"));
    }
    if (i > 0) {
      joined += ",";
    }
    joined += widened(piece);
  }
  return joined;
}

}  // namespace

bool isValidJavaIdentifierPattern(const KString& text) {
  const char* s = text.c_str();
  int length = text.length();
  // '*' counts as an identifier start, so "*" and "get*" pass; a digit is allowed only after the
  // first character.
  if (length == 0 || s[0] == '.' || s[length - 1] == '.' || !isIdentifierStart(s[0])) {
    return false;
  }
  for (int i = 1; i < length; i++) {
    if (!isIdentifierPart(s[i])) {
      return false;
    }
  }
  return true;
}

bool isValidTypeNamePattern(const KString& text) {
  // Dots at either end or doubled are refused before splitting, so each part checked is non-empty;
  // "java.*.List" passes.
  if (text.empty() || text.startsWith(".") || text.endsWith(".") || contains(text, "..")) {
    return false;
  }
  KVectorSafe<KString> parts(10);
  text.split(".", parts);
  for (int i = 0; i < parts.size(); i++) {
    if (!isValidJavaIdentifierPattern(parts.get(i))) {
      return false;
    }
  }
  return true;
}

bool isValidParameterTypePattern(const KString& text) {
  int bracket = text.indexOf('[', ']');
  if (bracket < 0) {
    return isValidTypeNamePattern(text);
  }
  if (!isValidTypeNamePattern(text.substring(0, bracket))) {
    return false;
  }
  KString rest = text.substring(bracket);
  // What follows the type name may hold only '[', ']' and '*', without doubled brackets: "int[]"
  // passes, "int[]x" and "String[[" fail.
  if (rest.startsWith("]") || rest.endsWith("[") || contains(rest, "[[") || contains(rest, "]]")) {
    return false;
  }
  for (int i = 0; i < rest.length(); i++) {
    char c = rest.c_str()[i];
    if (c != '[' && c != ']' && c != '*') {
      return false;
    }
  }
  return true;
}

bool addCheckedMethodPattern(const KString& className, const KString& pattern, ProbeDescriptor* descriptor,
                             ProbeCreationResult* result) {
  KASSERT(descriptor);
  KASSERT(result);
  int colon = pattern.indexOf(':');
  int open = pattern.indexOf('(');
  int close = pattern.indexOf(')');
  // Only the first ':', '(' and ')' are used; "a:b)(c)" fails because its first ')' comes before
  // its '('.
  bool ordered = colon >= 0 && open >= 0 && close >= 0 && colon < open && open < close;
  // Text after the first ')' is tolerated only when the pattern still ends
  // with one (blanks aside); what lies between is ignored.
  if (!ordered || (close != pattern.length() - 1 && !pattern.trim().endsWith(")"))) {
    result->addError(className, KString(SYNTAX_ERROR));
    return false;
  }
  KString classPattern = pattern.substring(0, colon).trim();
  KString methodPattern = pattern.substring(colon + 1, open).trim();
  // The parameters are taken between the first '(' and the first ')', even when more text follows.
  KString parameters = normalisedParameters(className, pattern.substring(open + 1, close), result);
  if (!isValidTypeNamePattern(classPattern)) {
    result->addWarning(className, KString("class name pattern seems to be invalid"));
  }
  if (!isValidJavaIdentifierPattern(methodPattern)) {
    result->addWarning(className, KString("method name pattern seems to be invalid"));
  }
  descriptor->addMethodPattern(classPattern, methodPattern, parameters);
  return true;
}
