package unload;

/** Loaded by a class loader that the test drops, so that it unloads. */
public class Unloadable {
  @Override
  public int hashCode() {
    return 42;
  }
}
