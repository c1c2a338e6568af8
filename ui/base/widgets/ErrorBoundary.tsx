// Keeps a fault in one part of the page to that part: what it shows is replaced by a short
// message, and the frame, the player and the other parts go on working. A new `resetKey` (the
// user went somewhere else) tries the part again.
import { Component, type ErrorInfo, type ReactNode } from "react";

interface Props {
  /** What the user reads in place of the failed part. */
  message: string;
  resetKey?: unknown;
  children: ReactNode;
}

interface State {
  failed: boolean;
  resetKey: unknown;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return Object.is(props.resetKey, state.resetKey) ? null : { failed: false, resetKey: props.resetKey };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Render error:", error, info.componentStack);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="alert" className="m-6 text-[13px] text-themed-secondary">
        {this.props.message}
      </div>
    );
  }
}
