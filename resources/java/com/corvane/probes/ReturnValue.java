package com.corvane.probes;

import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;

/** Callback parameter: the value the probed method returns. */
@Retention(RetentionPolicy.CLASS)
@Target(ElementType.PARAMETER)
public @interface ReturnValue {
}
