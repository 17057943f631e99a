package com.corvane.dbtest;

import static com.corvane.Natives.*;
import static com.corvane.dbtest.Check.*;

/** The string pool through the natives: interning, registration by id, texts. */
public final class StringTest {
  public static void main(String[] args) {
    Check.run("StringTest", StringTest::test);
  }

  private static void test() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    equal("null text", 0, dbNgetStrIDImpl(db, null, true));
    equal("unknown text without create", 0, dbNgetStrIDImpl(db, "abc", false));
    equal("null created nothing", -1, dbNgetTableMinIndexImpl(db, 0));
    equal("first interned text", 1, dbNgetStrIDImpl(db, "abc", true));
    equal("interned again", 1, dbNgetStrIDImpl(db, "abc", true));
    equal("second text", 2, dbNgetStrIDImpl(db, "def", true));
    equal("interned texts are stamped", 1, dbNgetRecordModificationStampImpl(db, 0, 1));
    equal("body", "abc", dbNgetStringImpl(db, 1));

    // Texts beyond ASCII, with U+0000 and a supplementary character, survive
    // the trip through modified UTF-8 both ways.
    String[] texts = {"", "Gr\u00fc\u00dfe", "\u4e2d\u6587", "a\u0000b", "smile \ud83d\ude00", "x".repeat(10000)};
    for (int i = 0; i < texts.length; i++) {
      int id = 100 + i;
      dbNsetStringImpl(db, id, texts[i]);
      equal("text " + i, texts[i], dbNgetStringImpl(db, id));
      equal("id of text " + i, id, dbNgetStrIDImpl(db, texts[i], false));
    }

    equal("row without a body", null, dbNgetStringImpl(db, 50));
    equal("reading it created the chunk", 0, dbNgetTableMinIndexImpl(db, 0));
    equal("a far row without a body", null, dbNgetStringImpl(db, 90000));

    // Replacing the text of an id forgets the old text.
    dbNsetStringImpl(db, 7, "t");
    dbNsetStringImpl(db, 7, "u");
    equal("old text forgotten", 0, dbNgetStrIDImpl(db, "t", false));
    equal("new text", 7, dbNgetStrIDImpl(db, "u", false));
    // A text moved to another id is found under the new one; the old row keeps its body.
    dbNsetStringImpl(db, 9, "abc");
    equal("moved text", 9, dbNgetStrIDImpl(db, "abc", false));
    equal("old row keeps its body", "abc", dbNgetStringImpl(db, 1));
    dbNsetStringImpl(db, 11, null);
    equal("null registers the empty text", "", dbNgetStringImpl(db, 11));

    refusesAll(
      refusal("get negative id", "stringId >= 0 (-1, 0)", () -> dbNgetStringImpl(db, -1)),
      refusal("get huge id", "stringId < MAX_RECORD_COUNT (2147483647, 2147483392)", () -> dbNgetStringImpl(db, Integer.MAX_VALUE)),
      refusal("set negative id", "stringId > 0 (-5, 0)", () -> dbNsetStringImpl(db, -5, "x")),
      refusal("set id 0", "stringId > 0 (0, 0)", () -> dbNsetStringImpl(db, 0, "x")),
      refusal("set huge id", "stringId < MAX_RECORD_COUNT (2147483600, 2147483392)", () -> dbNsetStringImpl(db, 2147483600, "x")));
    equal("refused texts not registered", 0, dbNgetStrIDImpl(db, "x", false));
    equal("string 0 has no body", null, dbNgetStringImpl(db, 0));
    dbNdeleteNativeDatabaseImpl(db);
    clearedTable();
  }

  /** Clearing the "string" table clears the pool with it: texts lose their ids and bodies are freed. */
  private static void clearedTable() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    equal("a", 1, dbNgetStrIDImpl(db, "a", true));
    equal("b", 2, dbNgetStrIDImpl(db, "b", true));
    dbNsetStringImpl(db, 5, "e");
    dbNclearTableImpl(db, 0);
    equal("cleared row", null, dbNgetStringImpl(db, 1));
    equal("cleared text has no id", 0, dbNgetStrIDImpl(db, "b", false));
    equal("ids are handed out again", 1, dbNgetStrIDImpl(db, "c", true));
    equal("new text in a cleared row", "c", dbNgetStringImpl(db, 1));
    dbNsetStringImpl(db, 1, "d");
    dbNsetStringImpl(db, 5, "a");
    equal("replaced text", "d", dbNgetStringImpl(db, 1));
    equal("re-registered text", 5, dbNgetStrIDImpl(db, "a", false));
    dbNdeleteNativeDatabaseImpl(db);
  }
}
