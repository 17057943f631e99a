package probeagent.poison;

import java.io.IOException;
import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.ProtectionDomain;

/**
 * Hands the VM a class with an added method whenever probeagent.Victim is
 * retransformed: the VM refuses that class, which is the failure a probe
 * retransformation must survive. The agent argument is the class file.
 */
public final class PoisonAgent {
  private PoisonAgent() {
  }

  public static void premain(String args, Instrumentation instrumentation) throws IOException {
    final byte[] poisoned = Files.readAllBytes(Paths.get(args));
    instrumentation.addTransformer(new ClassFileTransformer() {
      @Override
      public byte[] transform(ClassLoader loader, String className, Class<?> classBeingRedefined,
                              ProtectionDomain protectionDomain, byte[] classfileBuffer) {
        if (classBeingRedefined != null && "probeagent/Victim".equals(className)) {
          return poisoned.clone();
        }
        return null;
      }
    }, true);
  }
}
