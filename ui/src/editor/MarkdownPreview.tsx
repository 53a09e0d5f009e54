import { useMemo } from "react";
import { parseMarkdown, type InlinePiece } from "./markdown";

// Markdown shown for reading. Every text goes through React as text: nothing becomes HTML.

function Inline({ pieces }: { pieces: InlinePiece[] }) {
  return (
    <>
      {pieces.map((piece, i) => {
        switch (piece.kind) {
          case "code":
            return (
              <code key={i} className="md-inline-code">
                {piece.text}
              </code>
            );
          case "bold":
            return (
              <strong key={i} className="md-bold">
                {piece.text}
              </strong>
            );
          case "link":
            return (
              <a key={i} className="md-link" href={piece.href} target="_blank" rel="noopener noreferrer">
                {piece.text}
              </a>
            );
          default:
            return <span key={i}>{piece.text}</span>;
        }
      })}
    </>
  );
}

export function MarkdownPreview({ content }: { content: string }) {
  const blocks = useMemo(() => parseMarkdown(content), [content]);
  return (
    <div className="md-preview lurvik-selectable" data-testid="markdown-preview">
      <div className="md-column">
        {blocks.map((block, i) => {
          switch (block.kind) {
            case "code":
              return (
                <div key={i} className="md-code-block">
                  {block.label && <div className="md-code-label">{block.label}</div>}
                  <pre className="font-mono-code">{block.code}</pre>
                </div>
              );
            case "heading": {
              const Tag = `h${block.level}` as "h1" | "h2" | "h3" | "h4";
              return (
                <Tag key={i} className={`md-h${block.level}`}>
                  <Inline pieces={block.content} />
                </Tag>
              );
            }
            case "rule":
              return <hr key={i} className="md-rule" />;
            case "quote":
              return (
                <blockquote key={i} className="md-quote">
                  <Inline pieces={block.content} />
                </blockquote>
              );
            case "list":
              return (
                <ul key={i} className="md-list">
                  {block.items.map((item, j) => (
                    <li key={j}>
                      <Inline pieces={item} />
                    </li>
                  ))}
                </ul>
              );
            default:
              return (
                <p key={i} className="md-paragraph">
                  <Inline pieces={block.content} />
                </p>
              );
          }
        })}
      </div>
    </div>
  );
}
