import com.corvane.runtime.Core;
import java.io.File;
import java.lang.reflect.Method;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.util.Arrays;
import java.util.List;

/**
 * Table writes in a row beside many live classes: CLASSES classes, each
 * through a class loader of its own, all kept (BoundedRecordingApp's, compile
 * the two together); then, for each KIND, WRITES writes with no collection
 * asked for between them ("none") and WRITES with System.gc() before each
 * ("gc"), each row after a System.gc(). Each write is timed on this
 * program's clock, the call to the agent only (the connection of a stream is
 * made before, the file of a snapshot removed after). Prints one line a
 * write:
 *
 * <pre>
 * write KIND PHASE I us MICROSECONDS collections C
 * </pre>
 *
 * C: the collections the VM counted from the end of the write before to the
 * end of this one, the one System.gc() asked for included.
 *
 * KIND: snapshot (a performance snapshot to DIR), stream (the table stream
 * of every table, with since-stamps past every row: a front end that has
 * everything asks what changed), or streamNoCounts (the same without the
 * instance counts, which walk the heap). The stream needs --add-opens
 * java.base/sun.nio.ch=ALL-UNNAMED, for the connection's descriptor.
 *
 * Arguments: CLASSES WRITES DIR KIND[,KIND...]
 */
public final class TableWrites {
  static final int EVERY_TABLE = 0x7efff;
  static final int INSTANCE_COUNTS = 1 << 7;

  public static void main(String[] args) throws Exception {
    int classes = Integer.parseInt(args[0]);
    int writes = Integer.parseInt(args[1]);
    File dir = new File(args[2]);
    List<Class<?>> kept = BoundedRecordingApp.defineKeeping(classes, 1);
    for (String kind : args[3].split(",")) {
      for (boolean collect : new boolean[] {false, true}) {
        // Every row starts on a heap without the garbage of what ran before
        // (the instance counts walk it all); its first write, which follows
        // this collection, stands for a write that must look.
        System.gc();
        long collections = BoundedRecordingApp.collections();
        for (int i = 0; i < writes; i++) {
          if (collect) {
            System.gc();
          }
          long us = write(kind, dir);
          long now = BoundedRecordingApp.collections();
          System.out.println("write " + kind + " " + (collect ? "gc" : "none") + " " + i + " us " + us
              + " collections " + (now - collections));
          collections = now;
        }
      }
    }
    System.out.println("classes kept " + kept.size());
  }

  /** One write of that kind; the microseconds the agent took. */
  static long write(String kind, File dir) throws Exception {
    switch (kind) {
      case "snapshot":
        File file = new File(dir, "write.snapshot");
        long start = System.nanoTime();
        String error = Core.captureSnapshot(file.getPath(), 0, 0L);
        long us = (System.nanoTime() - start) / 1000;
        if (error != null) {
          throw new IllegalStateException("snapshot failed: " + error);
        }
        if (!file.delete()) {
          throw new IllegalStateException("cannot remove " + file);
        }
        return us;
      case "stream":
        return stream(EVERY_TABLE);
      case "streamNoCounts":
        return stream(EVERY_TABLE & ~INSTANCE_COUNTS);
      default:
        throw new IllegalArgumentException(kind);
    }
  }

  /** One table stream over a loopback connection, drained by a thread of its own. */
  static long stream(int mask) throws Exception {
    int[] pastEveryRow = new int[128];
    Arrays.fill(pastEveryRow, Integer.MAX_VALUE);
    try (ServerSocketChannel server = ServerSocketChannel.open()) {
      server.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0));
      SocketChannel client = SocketChannel.open(server.getLocalAddress());
      SocketChannel peer = server.accept();
      Thread drain = new Thread(() -> {
        ByteBuffer buffer = ByteBuffer.allocate(65536);
        try {
          while (peer.read(buffer) >= 0) {
            buffer.clear();
          }
        } catch (java.io.IOException e) {
          throw new RuntimeException(e);
        }
      }, "drain");
      drain.start();
      Method fdVal = client.getClass().getMethod("getFDVal");
      fdVal.setAccessible(true);
      int fd = (Integer) fdVal.invoke(client);
      long start = System.nanoTime();
      try {
        Core.writeTables(fd, mask, 128, pastEveryRow);
        return (System.nanoTime() - start) / 1000;
      } finally {
        client.close();
        drain.join();
        peer.close();
      }
    }
  }
}
