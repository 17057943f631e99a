package probee2e.app.animals;

/** A subtype: passes the probe's instanceof guard. */
public class Dog extends Animal {
  public Dog() {
    super("dog");
  }

  @Override
  public String speak() {
    return "woof";
  }
}
