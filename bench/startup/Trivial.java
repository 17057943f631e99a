/**
 * The trivial program of the start-up benchmark: does nothing but tell when
 * its main method began and ended (System.nanoTime, the same monotonic clock
 * as the harness's), so that the harness can split a run into start-up, main
 * and exit.
 */
public final class Trivial {
    public static void main(String[] args) {
        long start = System.nanoTime();
        System.out.println("main-start-ns=" + start);
        System.out.println("main-end-ns=" + System.nanoTime());
    }
}
