import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { errorMessage } from "../shared/errorMessage";

interface ViewBoundaryProps {
  /** The view's name as the page shows it ("Review", "Terminal"). */
  name: string;
  children: ReactNode;
}

interface ViewBoundaryState {
  failure: string | null;
  /** Each reload mounts the view anew. */
  generation: number;
}

/**
 * A view that fails while it draws fails alone: the rest of the page, and the edits the stores
 * hold, stay; the view says what went wrong and offers to draw itself again.
 */
export class ViewBoundary extends Component<ViewBoundaryProps, ViewBoundaryState> {
  state: ViewBoundaryState = { failure: null, generation: 0 };

  static getDerivedStateFromError(error: unknown): Partial<ViewBoundaryState> {
    return { failure: errorMessage(error, "It failed without saying why.") };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`The ${this.props.name} view failed`, error, info.componentStack);
  }

  private reload = () => this.setState((s) => ({ failure: null, generation: s.generation + 1 }));

  render(): ReactNode {
    const { failure, generation } = this.state;
    if (failure === null) return <Fragment key={generation}>{this.props.children}</Fragment>;
    return (
      <div className="centered" data-state="view-failed" data-view={this.props.name}>
        <div className="card error-panel">
          <p className="error-text" role="alert">
            {this.props.name} failed: {failure}
          </p>
          <p className="muted">The rest of the window and your unsaved edits are kept.</p>
          <div className="button-row">
            <button type="button" className="btn btn-primary" onClick={this.reload}>
              Reload {this.props.name}
            </button>
          </div>
        </div>
      </div>
    );
  }
}
