import com.corvane.Natives;
import java.io.File;

/**
 * Writes snapshots of a front-end database through dbNwriteSnapshotImpl;
 * the driver reads them back. Arguments: output directory.
 */
public final class FrontEndSnapshotApp {
    public static void main(String[] args) {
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
        try {
            Natives.dbNwriteSnapshotImpl(db + 8, 0, new File(dir, "fe3.snapshot").getPath(), 0, 1L, "x");
            System.out.println("unknownHandle=accepted");
        } catch (RuntimeException e) {
            System.out.println("unknownHandle=" + e.getClass().getName());
        }
        Natives.dbNdeleteNativeDatabaseImpl(db);
    }
}
