package com.corvane.dotnet;

/**
 * The front end's class of the native that starts a program on Windows, as
 * the library exports it ("Java_com_corvane_dotnet_NetNatives_profile"). The
 * library is loaded by {@link com.corvane.Natives}, which must be used first.
 */
public final class NetNatives {
  private NetNatives() {
  }

  public static native boolean profile(String commandLine, String currentDirectory, String environment);
}
