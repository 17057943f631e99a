import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.net.HttpURLConnection;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Semaphore;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Three shapes of work done in short bursts, for bench/sampling/server_shapes.py
 * (loopback only; nothing of any profiler is in it). Each measures its own
 * truth with the threads' CPU clocks and prints it as name=value lines.
 *
 * echo PORTFILE CONNECTIONS UNIT: a thread-per-connection server on
 * 127.0.0.1 (its port written to PORTFILE). Each connection's thread reads
 * a request (a length and a payload), hashes it in checksum (UNIT passes
 * over the payload, about a millisecond), writes the 8-byte answer, and
 * blocks in its next read; it ends when the client closes. After
 * CONNECTIONS connections the server prints the connection threads' CPU and
 * what checksum used of it, and exits.
 *
 * echoload PORT CONNECTIONS REQUESTS CONCURRENT PAUSE_MS: CONCURRENT client
 * threads open CONNECTIONS connections in all, one at a time each, and send
 * REQUESTS requests on each, pausing PAUSE_MS between them.
 *
 * jobs JOBS PARALLEL PARSE_MS RENDER_MS ORDER [spread]: JOBS jobs, a new
 * platform thread each, PARALLEL at a time; each uses PARSE_MS of CPU in
 * parse and RENDER_MS in render (with "spread", each job half to one and a
 * half times those, drawn), parse first when ORDER is "parse-first", render
 * first otherwise. Prints the CPU each phase used by the threads' clocks.
 *
 * http PORTFILE UNIT: a com.sun.net.httpserver server on a virtual thread
 * per exchange with two handlers, /alpha (3 UNITs of computation) and /beta
 * (1 UNIT); a request to /stop prints the CPU of alpha and beta as a
 * platform thread measures them and ends the server.
 *
 * httpload PORT CLIENTS REQUESTS: CLIENTS platform threads send REQUESTS
 * requests in all, alternately to /alpha and /beta, then /stop.
 */
public final class ServerShapes {
    static volatile long sink;
    static final ThreadMXBean MX = ManagementFactory.getThreadMXBean();

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "echo":
                echo(args[1], Integer.parseInt(args[2]), Integer.parseInt(args[3]));
                break;
            case "echoload":
                echoLoad(Integer.parseInt(args[1]), Integer.parseInt(args[2]), Integer.parseInt(args[3]),
                        Integer.parseInt(args[4]), Integer.parseInt(args[5]));
                break;
            case "jobs":
                jobs(Integer.parseInt(args[1]), Integer.parseInt(args[2]), Long.parseLong(args[3]),
                        Long.parseLong(args[4]), args[5].equals("parse-first"), args.length > 6 && args[6].equals("spread"));
                break;
            case "http":
                http(args[1], Integer.parseInt(args[2]));
                break;
            case "httpload":
                httpLoad(Integer.parseInt(args[1]), Integer.parseInt(args[2]), Integer.parseInt(args[3]));
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    static void writePort(String portFile, int port) throws IOException {
        Files.writeString(Path.of(portFile + ".tmp"), Integer.toString(port));
        Files.move(Path.of(portFile + ".tmp"), Path.of(portFile));
    }

    // The echo server.

    static final int PAYLOAD = 4096;

    static long checksum(byte[] payload, int passes) {
        long h = 1125899906842597L;
        for (int p = 0; p < passes; p++) {
            for (byte b : payload) {
                h = 31 * h + b + p;
            }
        }
        return h;
    }

    static void echo(String portFile, int connections, int unit) throws Exception {
        AtomicLong threadCpu = new AtomicLong();
        AtomicLong checksumCpu = new AtomicLong();
        List<Thread> threads = new ArrayList<>();
        try (ServerSocket server = new ServerSocket(0, 256, InetAddress.getLoopbackAddress())) {
            writePort(portFile, server.getLocalPort());
            for (int c = 0; c < connections; c++) {
                Socket socket = server.accept();
                Thread thread = new Thread(() -> serveConnection(socket, unit, threadCpu, checksumCpu), "conn-" + c);
                thread.start();
                threads.add(thread);
            }
        }
        for (Thread thread : threads) {
            thread.join();
        }
        System.out.println("threadCpuNs=" + threadCpu.get());
        System.out.println("checksumCpuNs=" + checksumCpu.get());
    }

    static void serveConnection(Socket socket, int unit, AtomicLong threadCpu, AtomicLong checksumCpu) {
        long inChecksum = 0;
        try (Socket s = socket;
             DataInputStream in = new DataInputStream(s.getInputStream());
             DataOutputStream out = new DataOutputStream(s.getOutputStream())) {
            byte[] payload = new byte[PAYLOAD];
            while (true) {
                int length;
                try {
                    length = in.readInt();
                } catch (EOFException e) {
                    break;
                }
                in.readFully(payload, 0, length);
                long t0 = MX.getCurrentThreadCpuTime();
                long h = checksum(payload, unit);
                inChecksum += MX.getCurrentThreadCpuTime() - t0;
                out.writeLong(h);
                out.flush();
            }
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
        checksumCpu.addAndGet(inChecksum);
        threadCpu.addAndGet(MX.getCurrentThreadCpuTime());
    }

    static void echoLoad(int port, int connections, int requests, int concurrent, int pauseMs) throws Exception {
        AtomicInteger left = new AtomicInteger(connections);
        long begin = System.nanoTime();
        List<Thread> threads = new ArrayList<>();
        for (int c = 0; c < concurrent; c++) {
            Thread thread = new Thread(() -> {
                byte[] payload = new byte[PAYLOAD];
                for (int i = 0; i < PAYLOAD; i++) {
                    payload[i] = (byte) i;
                }
                try {
                    while (left.getAndDecrement() > 0) {
                        try (Socket s = new Socket(InetAddress.getLoopbackAddress(), port);
                             DataInputStream in = new DataInputStream(s.getInputStream());
                             DataOutputStream out = new DataOutputStream(s.getOutputStream())) {
                            s.setTcpNoDelay(true);
                            for (int r = 0; r < requests; r++) {
                                out.writeInt(PAYLOAD);
                                out.write(payload);
                                out.flush();
                                sink += in.readLong();
                                if (pauseMs > 0) {
                                    Thread.sleep(pauseMs);
                                }
                            }
                        }
                    }
                } catch (IOException | InterruptedException e) {
                    throw new IllegalStateException(e);
                }
            });
            thread.start();
            threads.add(thread);
        }
        for (Thread thread : threads) {
            thread.join();
        }
        System.out.println("wallMs=" + (System.nanoTime() - begin) / 1_000_000);
    }

    // The job runner.

    // Spins until the thread's own clock has moved on by cpuMs.
    static void burn(long cpuNs) {
        long end = MX.getCurrentThreadCpuTime() + cpuNs;
        while (MX.getCurrentThreadCpuTime() < end) {
            long x = sink;
            for (int i = 0; i < 20_000; i++) {
                x += i ^ (x >>> 3);
            }
            sink = x;
        }
    }

    static void parse(long cpuNs) {
        burn(cpuNs);
    }

    static void render(long cpuNs) {
        burn(cpuNs);
    }

    static void jobs(int jobs, int parallel, long parseMs, long renderMs, boolean parseFirst, boolean spread)
            throws Exception {
        Random random = new Random(82);
        AtomicLong parseCpu = new AtomicLong();
        AtomicLong renderCpu = new AtomicLong();
        AtomicLong threadCpu = new AtomicLong();
        Semaphore slots = new Semaphore(parallel);
        List<Thread> running = new ArrayList<>();
        for (int j = 0; j < jobs; j++) {
            slots.acquire();
            // Spread: each phase uses half to one and a half times its CPU.
            long parseNs = spread ? (long) (parseMs * 1e6 * (0.5 + random.nextDouble())) : parseMs * 1_000_000L;
            long renderNs = spread ? (long) (renderMs * 1e6 * (0.5 + random.nextDouble())) : renderMs * 1_000_000L;
            Thread thread = new Thread(() -> {
                long t0 = MX.getCurrentThreadCpuTime();
                if (parseFirst) {
                    parse(parseNs);
                } else {
                    render(renderNs);
                }
                long t1 = MX.getCurrentThreadCpuTime();
                if (parseFirst) {
                    render(renderNs);
                } else {
                    parse(parseNs);
                }
                long t2 = MX.getCurrentThreadCpuTime();
                parseCpu.addAndGet(parseFirst ? t1 - t0 : t2 - t1);
                renderCpu.addAndGet(parseFirst ? t2 - t1 : t1 - t0);
                threadCpu.addAndGet(t2);
                slots.release();
            }, "job-" + j);
            thread.start();
            running.add(thread);
            if (running.size() >= 4 * parallel) {
                running.remove(0).join();
            }
        }
        for (Thread thread : running) {
            thread.join();
        }
        System.out.println("threadCpuNs=" + threadCpu.get());
        System.out.println("parseCpuNs=" + parseCpu.get());
        System.out.println("renderCpuNs=" + renderCpu.get());
    }

    // The virtual-thread HTTP server.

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

    static void http(String portFile, int workUnit) throws Exception {
        unit = workUnit;
        // Looked up, so that the program builds for and runs its other shapes
        // on JDKs without virtual threads.
        ExecutorService executor;
        try {
            executor = (ExecutorService) Executors.class.getMethod("newVirtualThreadPerTaskExecutor").invoke(null);
        } catch (NoSuchMethodException e) {
            System.out.println("noVirtualThreads=1");
            return;
        }
        HttpServer server = HttpServer.create(new InetSocketAddress("127.0.0.1", 0), 256);
        server.setExecutor(executor);
        Object stopped = new Object();
        server.createContext("/alpha", exchange -> {
            alpha();
            answer(exchange, "alpha");
        });
        server.createContext("/beta", exchange -> {
            beta();
            answer(exchange, "beta");
        });
        server.createContext("/stop", exchange -> {
            answer(exchange, "stopping");
            synchronized (stopped) {
                stopped.notifyAll();
            }
        });
        server.start();
        writePort(portFile, server.getAddress().getPort());
        synchronized (stopped) {
            stopped.wait();
        }
        server.stop(0);
        // The truth of the split: the two on a platform thread's own clock.
        long alphaNs = 0;
        long betaNs = 0;
        for (int i = 0; i < 2000; i++) {
            long t0 = MX.getCurrentThreadCpuTime();
            alpha();
            long t1 = MX.getCurrentThreadCpuTime();
            beta();
            long t2 = MX.getCurrentThreadCpuTime();
            alphaNs += t1 - t0;
            betaNs += t2 - t1;
        }
        System.out.println("alphaCpuNs=" + alphaNs);
        System.out.println("betaCpuNs=" + betaNs);
        System.exit(0);
    }

    static void answer(HttpExchange exchange, String text) throws IOException {
        byte[] body = text.getBytes(StandardCharsets.UTF_8);
        exchange.sendResponseHeaders(200, body.length);
        try (OutputStream out = exchange.getResponseBody()) {
            out.write(body);
        }
    }

    static void get(URI uri) throws IOException {
        HttpURLConnection connection = (HttpURLConnection) uri.toURL().openConnection();
        try (InputStream in = connection.getInputStream()) {
            in.readAllBytes();
        }
        if (connection.getResponseCode() != 200) {
            throw new IllegalStateException("status " + connection.getResponseCode());
        }
    }

    static void httpLoad(int port, int clients, int requests) throws Exception {
        URI[] uris = {URI.create("http://127.0.0.1:" + port + "/alpha"), URI.create("http://127.0.0.1:" + port + "/beta")};
        AtomicInteger left = new AtomicInteger(requests);
        long begin = System.nanoTime();
        List<Thread> threads = new ArrayList<>();
        for (int c = 0; c < clients; c++) {
            Thread thread = new Thread(() -> {
                try {
                    int n;
                    while ((n = left.getAndDecrement()) > 0) {
                        get(uris[n & 1]);
                    }
                } catch (IOException e) {
                    throw new IllegalStateException(e);
                }
            });
            thread.start();
            threads.add(thread);
        }
        for (Thread thread : threads) {
            thread.join();
        }
        System.out.println("wallMs=" + (System.nanoTime() - begin) / 1_000_000);
        get(URI.create("http://127.0.0.1:" + port + "/stop"));
    }
}
