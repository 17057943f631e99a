package probee2e.app.wild;

/** A class of the package a package pattern names. */
public class W1 {
  public void run() {
  }

  public String wildAnyClass() {
    return "w1";
  }
}
