package probeagent;

/**
 * The superclass of RaceTarget. The racing loaders define it anew, after a
 * pause, while RaceTarget's definition waits for it: the class-load hook has
 * then seen RaceTarget long before the VM lists it as loaded.
 */
public class RaceBase {
  protected int myBase;
}
