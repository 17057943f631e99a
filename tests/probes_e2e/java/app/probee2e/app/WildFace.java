package probee2e.app;

/** Interfaces are never probed, not even their default methods. */
public interface WildFace {
  default String wildAnyClass() {
    return "face";
  }
}
