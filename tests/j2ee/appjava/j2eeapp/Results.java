package j2eeapp;

import com.corvane.runtime.Core;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Map;

/** What a test program saw, written to results.properties, and its snapshot. */
final class Results {
  private final File work;
  private final Map<String, String> values = new LinkedHashMap<>();

  Results(File work) {
    this.work = work;
  }

  void put(String key, Object value) {
    values.put(key, String.valueOf(value).replace('\n', ' '));
  }

  /** Captures j2ee.snapshot and writes the values. */
  void finish() throws IOException {
    put("capture", Core.captureSnapshot(new File(work, "j2ee.snapshot").getPath(), 0, 0));
    StringBuilder text = new StringBuilder();
    for (Map.Entry<String, String> e : values.entrySet()) {
      text.append(e.getKey()).append('=').append(e.getValue()).append('\n');
    }
    try (FileOutputStream out = new FileOutputStream(new File(work, "results.properties"))) {
      out.write(text.toString().getBytes(StandardCharsets.UTF_8));
    }
  }
}
