package com.corvane.probes;

import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/**
 * Methods a probe class applies to, as patterns "class:method(parameters)".
 * Class retention: the agent reads it from the probe's class file, never
 * through reflection.
 */
@Retention(RetentionPolicy.CLASS)
@Target(ElementType.TYPE)
public @interface MethodPattern {
  String[] value();
}
