package pshapes;

/** Calls every shape once or twice and prints the results. */
public class Main {
  public static void main(String[] args) throws Exception {
    Log.p("sw(2)=" + Target.sw(2));
    Log.p("sw(1000)=" + Target.sw(1000));
    Log.p("loop=" + Target.loop(10, 2.5));
    Log.p("half=" + Target.half(5.0));
    Log.p("fl=" + Target.fl(1.5f));
    Log.p("not=" + Target.not(true));
    Log.p("next=" + Target.next('a'));
    Log.p("neg=" + Target.neg((byte) 7));
    Log.p("twice=" + Target.twice((short) 300));
    Log.p("join=" + Target.join("s", new int[] {1, 2}, null));
    Target.nothing();
    Log.p("modified=" + Target.modified(1, 10L, "ab", 2.0));
    Log.p("tcf(0)=" + Target.tryCatchFinally(0));
    Log.p("tcf(4)=" + Target.tryCatchFinally(4));
    try {
      Target.thrower(3);
    } catch (Exception e) {
      Log.p("caught " + e.getMessage());
    }
    Target.thrower(0);
    Log.p("nested=" + Target.nested(7));
    Log.p("wide=" + Target.wide(1, 2L));
    Log.p("divide(0)=" + Target.divide(0));
    Log.p("divide(5)=" + Target.divide(5));
    Log.p("divide2(0)=" + Target.divide2(0));
    Log.p("divide2(4)=" + Target.divide2(4));
    Target t = new Target(3, 1);
    Log.p("t.field=" + t.field);
    Log.p("instance=" + t.instance(5));
    Child c = new Child("abc");
    Log.p("child.instance=" + c.instance(1));
    try {
      new Child("");
    } catch (IllegalArgumentException e) {
      Log.p("caught " + e.getMessage());
    }
    try {
      new Child((Object) null);
    } catch (NullPointerException e) {
      Log.p("caught NPE");
    }
    Log.p("other=" + new Other().instance(4));
    Log.p("finallyRuns=" + Target.finallyRuns);
  }
}
