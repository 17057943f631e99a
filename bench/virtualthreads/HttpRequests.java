import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.management.ManagementFactory;
import java.net.HttpURLConnection;
import java.net.InetSocketAddress;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Executors;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * A thread-per-request HTTP server on virtual threads and its clients, for
 * bench/virtualthreads/http.py (Java 21 or later; loopback only). Nothing of
 * any profiler is in it.
 *
 * serve PORTFILE UNIT: a com.sun.net.httpserver server on 127.0.0.1 (a free
 * port, written to PORTFILE) whose executor starts a virtual thread per
 * exchange; each request runs a 16-frame chain of handler calls, then alpha
 * (3 UNITs of computation), a 1 ms sleep and beta (1 UNIT). A request to
 * /stop prints the process's CPU time and ends the server.
 *
 * load PORT CLIENTS REQUESTS: CLIENTS platform threads sending REQUESTS
 * requests in all, one after the other each, then /stop; prints the wall
 * time of the requests.
 */
public final class HttpRequests {
    static volatile long sink;
    static int unit;

    static long compute(long x, int n) {
        for (int i = 0; i < n; i++) {
            x = x * 6364136223846793005L + i;
        }
        return x;
    }

    static void alpha() {
        sink += compute(sink, 3 * unit);
    }

    static void beta() {
        sink += compute(sink, unit);
    }

    static int handle(int depth) throws InterruptedException {
        if (depth > 1) {
            return handle(depth - 1) + 1;
        }
        alpha();
        Thread.sleep(1);
        beta();
        return 1;
    }

    public static void main(String[] args) throws Exception {
        if (args[0].equals("serve")) {
            serve(args[1], Integer.parseInt(args[2]));
        } else {
            load(Integer.parseInt(args[1]), Integer.parseInt(args[2]), Integer.parseInt(args[3]));
        }
    }

    static void serve(String portFile, int workUnit) throws Exception {
        unit = workUnit;
        HttpServer server = HttpServer.create(new InetSocketAddress("127.0.0.1", 0), 256);
        server.setExecutor(Executors.newVirtualThreadPerTaskExecutor());
        Object stopped = new Object();
        server.createContext("/work", exchange -> {
            int frames;
            try {
                frames = handle(16);
            } catch (InterruptedException e) {
                throw new IllegalStateException(e);
            }
            answer(exchange, "frames=" + frames);
        });
        server.createContext("/stop", exchange -> {
            answer(exchange, "stopping");
            synchronized (stopped) {
                stopped.notifyAll();
            }
        });
        server.start();
        java.nio.file.Files.writeString(java.nio.file.Path.of(portFile + ".tmp"),
                Integer.toString(server.getAddress().getPort()));
        java.nio.file.Files.move(java.nio.file.Path.of(portFile + ".tmp"), java.nio.file.Path.of(portFile));
        synchronized (stopped) {
            stopped.wait();
        }
        server.stop(0);
        System.out.println("processCpuMs=" + ((com.sun.management.OperatingSystemMXBean)
                ManagementFactory.getOperatingSystemMXBean()).getProcessCpuTime() / 1_000_000);
        System.exit(0);
    }

    static void answer(HttpExchange exchange, String text) throws java.io.IOException {
        byte[] body = text.getBytes(StandardCharsets.UTF_8);
        exchange.sendResponseHeaders(200, body.length);
        try (OutputStream out = exchange.getResponseBody()) {
            out.write(body);
        }
    }

    static void get(URI uri) throws java.io.IOException {
        HttpURLConnection connection = (HttpURLConnection) uri.toURL().openConnection();
        try (InputStream in = connection.getInputStream()) {
            in.readAllBytes();
        }
        if (connection.getResponseCode() != 200) {
            throw new IllegalStateException("status " + connection.getResponseCode());
        }
    }

    static void load(int port, int clients, int requests) throws Exception {
        URI work = URI.create("http://127.0.0.1:" + port + "/work");
        AtomicInteger left = new AtomicInteger(requests);
        long begin = System.nanoTime();
        List<Thread> threads = new ArrayList<>();
        for (int c = 0; c < clients; c++) {
            Thread thread = new Thread(() -> {
                try {
                    while (left.getAndDecrement() > 0) {
                        get(work);
                    }
                } catch (java.io.IOException e) {
                    throw new IllegalStateException(e);
                }
            });
            thread.start();
            threads.add(thread);
        }
        for (Thread thread : threads) {
            thread.join();
        }
        long wallMs = (System.nanoTime() - begin) / 1_000_000;
        get(URI.create("http://127.0.0.1:" + port + "/stop"));
        System.out.println("wallMs=" + wallMs);
    }
}
