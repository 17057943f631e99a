package forms;

import java.util.Collections;

/**
 * A program that asks its class loader for what no class path element
 * holds, so that every element is searched, as class and service lookups
 * do; prints "E2E-DONE" at its end.
 */
public final class Quiet {
  private Quiet() {
  }

  public static void main(String[] args) throws Exception {
    ClassLoader loader = Quiet.class.getClassLoader();
    try {
      Class.forName("forms.NoSuchClass", false, loader);
      System.out.println("FAIL a class that does not exist was found");
    } catch (ClassNotFoundException expected) {
      System.out.println("no such class");
    }
    System.out.println("resources " + Collections.list(loader.getResources("META-INF/services/forms.None")).size());
    System.out.println("E2E-DONE");
  }
}
