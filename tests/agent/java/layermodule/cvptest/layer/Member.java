package cvptest.layer;

/** The class of the layer's module whose preparation the test hands to the agent. */
public final class Member {
  private Member() {}
}
