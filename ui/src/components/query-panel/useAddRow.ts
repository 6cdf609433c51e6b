// The "Add Row" form. After an insert it reloads what the decision names (the statement that
// produced the shown rows, or the tab's opening statement), never the editor text.
import { useState } from 'react';
import { insertRow } from '../../bridge';
import type { DbType } from '../../bridge/types';
import { errorText } from '../../lib/errors';
import { addRowValues } from '../../lib/rowEdit';
import type { GridRowsInput } from './gridEditTypes';

export interface AddRowInput extends GridRowsInput {
  engine: DbType;
  /** Runs the reload that the decision names, from offset 0. */
  reload: () => void;
}

export function useAddRow(input: AddRowInput) {
  const { columns, target } = input;
  const [addOpen, setAddOpen] = useState(false);
  const [addTexts, setAddTexts] = useState<string[]>([]);
  const [adding, setAdding] = useState(false);

  const openAddRow = () => {
    setAddTexts(columns.map(() => ''));
    setAddOpen(true);
  };
  const closeAddRow = () => setAddOpen(false);
  const setAddText = (index: number, text: string) => setAddTexts((texts) => texts.map((t, i) => (i === index ? text : t)));

  const submitAddRow = async () => {
    const t = target;
    if (adding || !t) return;
    const values = addRowValues(columns, addTexts, input.engine);
    if (!values.ok) {
      input.setError('Insert failed: ' + values.error);
      return;
    }
    setAdding(true);
    try {
      await insertRow(t.connectionId, t.schema, t.table, values.values);
      setAddOpen(false);
      setAddTexts([]);
      input.reload();
    } catch (e) {
      input.setError('Insert failed: ' + errorText(e));
    } finally {
      setAdding(false);
    }
  };

  // The form belongs to the table it was opened for: it closes when editing stops.
  return { addOpen: addOpen && target !== null, addTexts, adding, openAddRow, closeAddRow, setAddText, submitAddRow };
}
