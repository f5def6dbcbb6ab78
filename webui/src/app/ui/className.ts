import { mergeClassNames } from "@/lib/classNames";

type StateClassName<State> = string | ((state: State) => string | undefined) | undefined;

/**
 * Merges a component's own classes with the caller's, keeping the caller's last. Base UI lets a
 * caller pass a function of the component's state; the result then stays a function.
 */
export function withClassName<State>(
  own: string,
  className: StateClassName<State>,
): string | ((state: State) => string) {
  if (typeof className === "function") {
    return (state: State) => mergeClassNames(own, className(state));
  }
  return mergeClassNames(own, className);
}
