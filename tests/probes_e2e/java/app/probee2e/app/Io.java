package probee2e.app;

import java.io.IOException;

/** A probe whose callback declares IOException applies only where the method declares it too. */
public class Io {
  public static String readA(String s) throws IOException {
    return "A" + s;
  }

  public static String readB(String s) {
    return "B" + s;
  }

  public static String readC(String s) throws Exception {
    return "C" + s;
  }

  public static String readD(String s) throws InterruptedException, IOException {
    return "D" + s;
  }
}
