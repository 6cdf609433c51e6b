// The filter state that the query panel holds and the page shell caches per connection and tab.
export type FilterColumnType = 'text' | 'number' | 'date' | 'boolean' | 'uuid';
export type FilterLogic = 'AND' | 'OR';

export interface FilterCondition {
  id: string;
  column: string;
  columnType: FilterColumnType;
  operator: string;
  value: string;
  value2?: string;
}

export interface FilterState {
  conditions: FilterCondition[];
  logic: FilterLogic;
}
