package com.corvane.discoverytest;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;

/**
 * A profiled process for the discovery test: started with the agent, it
 * prints "PID <pid>" and "READY", then follows its standard input:
 * "port <n>" hands n to the agent's Java side as the listening port (which
 * publishes it) and answers "PORT <n>"; end of input ends the program.
 */
public final class MarkedApp {
  private MarkedApp() {
  }

  public static void main(String[] args) throws Exception {
    System.out.println("PID " + ProcessHandle.current().pid());
    System.out.println("READY");
    System.out.flush();
    // The agent's classes are on the boot class path, not on this program's
    // compile path.
    Method setPort = Class.forName("com.corvane.runtime.Core").getMethod("setListeningPort", int.class);
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    for (String line; (line = in.readLine()) != null; ) {
      if (line.startsWith("port ")) {
        int port = Integer.parseInt(line.substring(5).trim());
        setPort.invoke(null, port);
        System.out.println("PORT " + port);
        System.out.flush();
      }
    }
  }
}
