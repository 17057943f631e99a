package probee2e.app;

/** Takes its wildAnyClass from the interface. */
public class WildImpl implements WildFace {
}
