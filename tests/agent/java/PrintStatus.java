// Prints the agent's status bits as the profiled program sees them. Core is
// on the boot class path only when the agent runs, so it is found by name.
public class PrintStatus {
  public static void main(String[] args) throws Exception {
    Object status = Class.forName("com.corvane.runtime.Core").getMethod("getStatus").invoke(null);
    System.out.println("status=" + status);
  }
}
