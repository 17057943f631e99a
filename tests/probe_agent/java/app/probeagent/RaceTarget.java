package probeagent;

/**
 * Defined again and again by fresh class loaders while probes come and go:
 * each definition is a new class that passes through the class-load hook.
 * Its superclass is resolved (slowly) between the hook and the end of its
 * definition.
 */
public final class RaceTarget extends RaceBase {
  private int myState;

  public int work(int value) {
    try {
      if (value < 0) {
        throw new IllegalArgumentException("negative");
      }
      myState += value;
    } catch (IllegalArgumentException e) {
      myState = -1;
    }
    return myState;
  }

  public int work() {
    return work(1);
  }
}
