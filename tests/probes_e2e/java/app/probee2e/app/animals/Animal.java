package probee2e.app.animals;

/** The type a probe's @This parameter declares. */
public class Animal {
  public final String name;

  public Animal(String name) {
    this.name = name;
  }

  public String speak() {
    return "...";
  }

  public int legs() {
    return 4;
  }

  public String fail() {
    throw new IllegalStateException(name);
  }

  public static String kind() {
    return "animal";
  }
}
