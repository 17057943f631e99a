package probee2e.app.wild.sub;

/** A class of a subpackage: a trailing * spans dots. */
public class W2 {
  public void run() {
  }
}
