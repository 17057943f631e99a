package tracing;

import com.corvane.runtime.Core;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.stream.Collectors;

/**
 * Traced calls made from inside the JDK's classes (HashMap.computeIfAbsent
 * and compute, ArrayList.forEach, a stream), each of which throws and
 * catches an exception and then makes a traced call: tracing rebuilds the
 * thread's path from its real stack there, while the JDK's frames are still
 * on it. After each JDK call its caller makes one more traced call, which
 * must be booked under that caller.
 *
 * With "alloc", allocation recording (every object) starts first: the JDK's
 * earliest classes (HashMap, ArrayList) are then retransformed with the
 * allocation callbacks, before the workload runs.
 *
 * Each round ends with a default and a static interface method, traced as a
 * class's methods are.
 *
 * Usage: JdkCallbacksApp [alloc]
 */
public final class JdkCallbacksApp {
  static final int ROUNDS = 5;
  static final int ELEMENTS = 3;
  static long ourSink;

  static Integer compute(Integer key) {
    try {
      if (key >= 0) {
        throw new IllegalStateException("caught inside the JDK's call");
      }
    } catch (IllegalStateException e) {
      ourSink++;
    }
    return value(key);
  }

  static Integer value(Integer key) {
    return key + 1;
  }

  static Integer recompute(Integer key, Integer old) {
    return compute(key);
  }

  static void spin() {
    for (int i = 0; i < 200000; i++) {
      ourSink += i ^ (ourSink >>> 3);
    }
  }

  static void afterComputeIfAbsent() {
    spin();
  }

  static void afterCompute() {
    spin();
  }

  static void afterForEach() {
    spin();
  }

  static void afterStream() {
    spin();
  }

  static void viaComputeIfAbsent(HashMap<Integer, Integer> map, int key) {
    map.computeIfAbsent(key, JdkCallbacksApp::compute);
    afterComputeIfAbsent();
  }

  static void viaCompute(HashMap<Integer, Integer> map, int key) {
    map.compute(key, JdkCallbacksApp::recompute);
    afterCompute();
  }

  static void viaForEach(List<Integer> list) {
    list.forEach(JdkCallbacksApp::compute);
    afterForEach();
  }

  static void viaStream(List<Integer> list) {
    ourSink += list.stream().map(JdkCallbacksApp::compute).collect(Collectors.toList()).size();
    afterStream();
  }

  interface Finisher {
    default void finish() {
      spin();
    }

    static void finishStatic() {
      spin();
    }
  }

  static final class Finish implements Finisher {
  }

  static void workload() {
    HashMap<Integer, Integer> map = new HashMap<>();
    List<Integer> list = new ArrayList<>();
    for (int i = 0; i < ELEMENTS; i++) {
      list.add(i);
    }
    for (int r = 0; r < ROUNDS; r++) {
      viaComputeIfAbsent(map, r);
      viaCompute(map, 1000 + r);
      viaForEach(list);
      viaStream(list);
      new Finish().finish();
      Finisher.finishStatic();
    }
  }

  public static void main(String[] args) throws Exception {
    if (args.length > 0 && args[0].equals("alloc") && !Core.startAllocationRecording0(true, 1, false, 0)) {
      throw new IllegalStateException("allocation recording did not start");
    }
    workload();
    System.out.println("sink=" + ourSink);
  }
}
