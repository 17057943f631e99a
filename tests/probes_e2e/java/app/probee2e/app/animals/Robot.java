package probee2e.app.animals;

/** Matched by the class pattern but no Animal: the guard keeps the probe out. */
public class Robot {
  public final String name = "robot";

  public String speak() {
    return "beep";
  }

  public int legs() {
    return 0;
  }

  public String fail() {
    throw new IllegalStateException(name);
  }
}
