import com.corvane.Natives;
import java.io.File;
import java.io.FileInputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.concurrent.atomic.AtomicReference;

/**
 * Writes snapshots of a front-end database through dbNwriteSnapshotImpl;
 * the driver reads them back. Arguments: output directory.
 */
public final class FrontEndSnapshotApp {
    /**
     * A write to a path where something was planted, bounded: "stuck" when
     * it does not end by itself (a FIFO opened for writing waits for a
     * reader, which is then opened to free it).
     */
    static String plantedWrite(long db, File path) throws Exception {
        AtomicReference<String> answer = new AtomicReference<>();
        Thread t = new Thread(() -> answer.set(String.valueOf(
                Natives.dbNwriteSnapshotImpl(db, 0, path.getPath(), 0, 1L, "planted"))));
        t.start();
        t.join(60_000);
        if (t.isAlive()) {
            try (FileInputStream in = new FileInputStream(path)) {
                in.readAllBytes();
            }
            t.join();
            return "stuck";
        }
        return answer.get();
    }

    /** Runs a program that makes a node; false (printed as key=skipped: why) when it cannot. */
    static boolean makeNode(String key, String... command) throws Exception {
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
        if (p.waitFor() != 0) {
            System.out.println(key + "=skipped: " + String.join(" ", command) + ": " + output);
            return false;
        }
        return true;
    }

    public static void main(String[] args) throws Exception {
        File dir = new File(args[0]);
        long db = Natives.dbNcreateNativeDatabaseImpl(-1, -1);
        System.out.println("userTable=" + Natives.dbNcreateUserTableImpl(db, "Probe rows\n1\nvalue\n0\n"));
        Natives.dbNgetStrIDImpl(db, "a front-end string", true);
        System.out.println("write1=" + Natives.dbNwriteSnapshotImpl(db, 0, new File(dir, "fe1.snapshot").getPath(),
                                                                    1, 1234567L, "front end"));
        System.out.println("write2=" + Natives.dbNwriteSnapshotImpl(db, 0, new File(dir, "fe2.snapshot").getPath(),
                                                                    0, 7654321L, null));
        System.out.println("writeBad=" + Natives.dbNwriteSnapshotImpl(db, 0, new File(dir, "no/such/x").getPath(),
                                                                      0, 1L, "x"));
        File victim = new File(dir, "victim.txt");
        Files.write(victim.toPath(), "precious".getBytes(StandardCharsets.UTF_8));
        File link = new File(dir, "linked.snapshot");
        Files.createSymbolicLink(link.toPath(), victim.toPath());
        System.out.println("writeSymlink=" + plantedWrite(db, link));
        File fifo = new File(dir, "fifo.snapshot");
        if (!makeNode("writeFifo", "mkfifo", "-m", "640", fifo.getPath())) {
            throw new IllegalStateException("mkfifo failed");
        }
        System.out.println("writeFifo=" + plantedWrite(db, fifo));
        // The null device's numbers: a write through it would vanish unseen.
        File device = new File(dir, "device.snapshot");
        if (makeNode("writeDevice", "mknod", "-m", "600", device.getPath(), "c", "1", "3")) {
            System.out.println("writeDevice=" + plantedWrite(db, device));
        }
        try {
            Natives.dbNwriteSnapshotImpl(db + 8, 0, new File(dir, "fe3.snapshot").getPath(), 0, 1L, "x");
            System.out.println("unknownHandle=accepted");
        } catch (RuntimeException e) {
            System.out.println("unknownHandle=" + e.getClass().getName());
        }
        Natives.dbNdeleteNativeDatabaseImpl(db);
    }
}
