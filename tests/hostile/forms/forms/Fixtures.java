package forms;

import java.io.Externalizable;
import java.io.IOException;
import java.io.ObjectInput;
import java.io.ObjectOutput;
import java.io.Serializable;

/**
 * Serializable classes with natives and no serialVersionUID of their own, in
 * the shapes whose default value wrapping used to change: Serializable
 * directly, through a super class, Externalizable, member classes of every
 * access, an inner class, a static initialiser, an enum with a constant
 * body; and beside them a record, a class that declares its value and one
 * whose natives are all private. The natives are never called.
 */
final class Fixtures {
  private Fixtures() {
  }

  @SuppressWarnings("serial")
  static class Direct implements Serializable {
    static final int LIMIT;
    static int created;
    public String name = "direct";
    protected long count = 3;
    transient int scratch = 9;
    private final int[] values = {1, 2};

    static {
      LIMIT = Integer.getInteger("forms.limit", 5);
    }

    public Direct() {
      created++;
    }

    private Direct(int ignored) {
      this();
    }

    protected Direct(String name) {
      this.name = name;
    }

    public native int work(int x, String y);

    static native Object[] make();

    private native void secret();

    public final synchronized native double locked(double d);

    int sum() {
      return values[0] + values[1];
    }
  }

  @SuppressWarnings("serial")
  static class Base implements Serializable {
    int baseValue = 11;
  }

  @SuppressWarnings("serial")
  static class ViaSuper extends Base {
    long extra = 12;

    native void work();
  }

  @SuppressWarnings("serial")
  public static class Ext implements Externalizable {
    int value = 13;

    public Ext() {
    }

    @Override
    public void writeExternal(ObjectOutput out) throws IOException {
      out.writeInt(value);
    }

    @Override
    public void readExternal(ObjectInput in) throws IOException {
      value = in.readInt();
    }

    public native int work();
  }

  @SuppressWarnings("serial")
  protected static class ProtectedMember implements Serializable {
    int value = 14;

    protected native void work();
  }

  @SuppressWarnings("serial")
  private static final class PrivateMember implements Serializable {
    int value = 15;

    native void work();
  }

  static Object privateMember() {
    return new PrivateMember();
  }

  @SuppressWarnings("serial")
  public abstract static class AbstractMember implements Serializable {
    int value = 16;

    public abstract void run();

    public native void work();
  }

  @SuppressWarnings("serial")
  static final class ConcreteMember extends AbstractMember {
    @Override
    public void run() {
    }
  }

  @SuppressWarnings("serial")
  static class Outer implements Serializable {
    int outerValue = 17;

    @SuppressWarnings("serial")
    class Inner implements Serializable {
      int innerValue = 18;

      native void work();
    }

    Inner inner() {
      return new Inner();
    }
  }

  enum Colour {
    RED,
    GREEN {
      @Override
      int code() {
        return 2;
      }

      native void extra();
    };

    int code() {
      return 1;
    }

    native void work();
  }

  // Java allows a record no native; a record's bytes with one are among
  // the unit test's shapes.
  record Point(int x, int y) implements Serializable {
  }

  static class Declared implements Serializable {
    private static final long serialVersionUID = 7L;
    int value = 19;

    native void work();
  }

  @SuppressWarnings("serial")
  static class PrivateNatives implements Serializable {
    int value = 20;

    private native void work();

    private static native int count();
  }
}
